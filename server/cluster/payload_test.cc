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
      // The sender's clock, after the name, which holds no blank.
      {{"alice", "hi there", 1798900000123}, "alice 1798900000123|hi there"},
  });
  CheckMalformed<payload::Public>({"", "alice", "no bar at all"}, {"x", "y"});
  // A stamp that is no number is no stamp; the line stands.
  for (const char* text : {"alice 12x|hi", "alice |hi", "alice -5|hi"}) {
    payload::Public p;
    ASSERT_TRUE(payload::Decode(text, &p)) << text;
    EXPECT_TRUE(p == (payload::Public{"alice", "hi", 0})) << text;
  }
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

// A forged envelope, published straight into Redis, reaches nobody's
// terminal as it is: escapes, controls and line feeds in any field come
// out as U+FFFD, and the text stays one line.
TEST(Payload, WhatAPeerSendsIsCleaned) {
  const std::string bad = "\xEF\xBF\xBD";  // U+FFFD
  payload::Public pub;
  ASSERT_TRUE(payload::Decode("al\x1b]52;c;eA==\x07|hi\nforged\x1b[2J", &pub));
  EXPECT_EQ(Escape(pub.from), Escape("al" + bad + "]52;c;eA==" + bad));
  EXPECT_EQ(Escape(pub.text), Escape("hi" + bad + "forged" + bad + "[2J"));
  payload::Private priv;
  ASSERT_TRUE(
      payload::Decode("bob\r|al\x9b|a\x01"
                      "b\xff",
                      &priv));
  EXPECT_EQ(Escape(priv.to), Escape("bob" + bad));
  EXPECT_EQ(Escape(priv.from), Escape("al" + bad));
  EXPECT_EQ(Escape(priv.text), Escape("a" + bad + "b" + bad));
  payload::Rename r;
  ASSERT_TRUE(payload::Decode("old\n|new\x1b", &r));
  EXPECT_EQ(Escape(r.old), Escape("old" + bad));
  EXPECT_EQ(Escape(r.name), Escape("new" + bad));
  EXPECT_EQ(Escape(payload::Name("eve\u202e\n")), Escape("eve" + bad + bad));
}

}  // namespace
