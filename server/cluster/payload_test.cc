// What a node says about its users, written and read back, and what no
// receiver acts on.

#include "server/cluster/payload.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "testsupport/escape.h"

namespace {

// Every receiver reads what any sender writes: the bytes are the format
// between nodes, so they are pinned, not only the round trip.
template <typename P>
struct Row {
  P payload;
  std::string bytes;
};

template <typename P>
void CheckRoundTrip(const std::vector<Row<P>>& rows) {
  for (const Row<P>& row : rows) {
    SCOPED_TRACE("\"" + Escape(row.bytes) + "\"");
    EXPECT_EQ(Escape(payload::Encode(row.payload)), Escape(row.bytes));
    P back;
    ASSERT_TRUE(payload::Decode(row.bytes, &back));
    EXPECT_TRUE(back == row.payload);
  }
}

template <typename P>
void CheckMalformed(const std::vector<std::string>& texts, const P& sample) {
  for (const std::string& text : texts) {
    SCOPED_TRACE("\"" + Escape(text) + "\"");
    P p = sample;
    EXPECT_FALSE(payload::Decode(text, &p));
    EXPECT_TRUE(p == sample);  // unchanged
  }
}

TEST(Payload, Public) {
  CheckRoundTrip<payload::Public>({
      {{"alice", "hi"}, "alice|hi"},
      {{"alice", "a|b||c"}, "alice|a|b||c"},  // the text keeps its bars
      {{"bob", ""}, "bob|"},
      {{"127.0.0.1:5000#2", "你好 \xEF\xBF\xBD"},
       "127.0.0.1:5000#2|你好 \xEF\xBF\xBD"},
  });
  CheckMalformed<payload::Public>({"", "alice", "no bar at all"}, {"x", "y"});
}

TEST(Payload, Private) {
  CheckRoundTrip<payload::Private>({
      {{"bob", "alice", "psst"}, "bob|alice|psst"},
      {{"bob", "alice", "a|b"}, "bob|alice|a|b"},
      {{"bob", "alice", ""}, "bob|alice|"},
  });
  CheckMalformed<payload::Private>({"", "bob", "bob|alice"}, {"x", "y", "z"});
}

TEST(Payload, Rename) {
  CheckRoundTrip<payload::Rename>({
      {{"alice", "al"}, "alice|al"},
      {{"127.0.0.1:5001", "127.0.0.1:5001#2"},
       "127.0.0.1:5001|127.0.0.1:5001#2"},
  });
  CheckMalformed<payload::Rename>({"", "alice"}, {"x", "y"});
}

}  // namespace
