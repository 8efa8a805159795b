// Messages between servers, written and read back, and what is refused.

#include "server/cluster/envelope.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "testsupport/escape.h"

namespace {

// Each envelope is encoded, parsed back and compared whole. The payload runs to the end of the
// text, so the spaces, bars and line feed in these cases must survive, as must an empty payload
// and the largest 64-bit number.
TEST(Envelope, ReadsWhatItWrites) {
  const std::vector<Envelope> cases = {
      {"127.0.0.1:8888/00000000000000ff", 1, "hb", 0, ""},
      {"[::1]:9/1", 42, "msg", 7, "alice|hi | there  "},
      {"n/1", 18446744073709551615u, "to", 3, "bob|alice|a b|c\n"},
      {"n/1", 0, "ren", 0, "old|new"},
  };
  for (const Envelope& e : cases) {
    std::string text = EncodeEnvelope(e);
    SCOPED_TRACE(Escape(text));
    Envelope back;
    ASSERT_TRUE(ParseEnvelope(text, &back));
    EXPECT_EQ(back, e);
  }
  // Pins the written form itself: if the encoder and the parser changed in the same way, the loop
  // above would still pass.
  EXPECT_EQ(EncodeEnvelope({"n/1", 5, "join", 2, "bob"}), "n/1 5 join 2 bob");
}

TEST(Envelope, RefusesMalformed) {
  const std::vector<std::string> cases = {
      "",
      "n/1",
      "n/1 1 hb 0",  // no space before the (empty) payload
      "n/1 1 hb",
      "n/1 x hb 0 ",
      "n/1 1 hb x ",
      "n/1 -1 hb 0 ",
      "n/1 1 hb +0 ",
      "n/1 1 hb 18446744073709551616 ",  // one past the largest
      "n/1 1 hb 99999999999999999999 ",
      "n/1  hb 0 ",
      " 1 hb 0 ",
      "n/1 1  0 ",
  };
  for (const std::string& text : cases) {
    SCOPED_TRACE("\"" + Escape(text) + "\"");
    // Filled with known values, so that a refused text can be seen to leave the token alone.
    Envelope e{"unchanged", 9, "k", 9, "p"};
    EXPECT_FALSE(ParseEnvelope(text, &e));
    EXPECT_EQ(e.token, "unchanged");
  }
}

TEST(Envelope, CutField) {
  std::string_view rest = "to|from|a|b", head;
  ASSERT_TRUE(CutField(&rest, '|', &head));
  EXPECT_EQ(head, "to");
  ASSERT_TRUE(CutField(&rest, '|', &head));
  EXPECT_EQ(head, "from");
  EXPECT_EQ(rest, "a|b");
  std::string_view none = "plain";
  // Without a separator both views stay as they were, so a caller can take what is left as the
  // last field.
  EXPECT_FALSE(CutField(&none, '|', &head));
  EXPECT_EQ(none, "plain");
  EXPECT_EQ(head, "from");
}

}  // namespace
