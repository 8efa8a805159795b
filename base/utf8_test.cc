/*
 * Checks the UTF-8 helpers at the edges of what they accept. Decode gets a table of whole,
 * malformed and cut-off sequences, which also serves IsProperBeginning. Append is checked by
 * decoding its output again, and IsBlank by listing code points on both sides of its ranges.
 */
#include "base/utf8.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "testsupport/escape.h"

namespace {

TEST(Utf8, Decode) {
  using K = utf8::Decoded::Kind;
  struct Case {
    std::string text;
    K kind;
    char32_t code_point;  // when valid
    int length;
  };
  // Valid rows sit at the ends of the sequence lengths and beside the surrogate gap. Literals such
  // as "\xC2" "a" are split because a hex escape would otherwise take the 'a' as another digit.
  const std::vector<Case> cases = {
      {std::string(1, '\0'), K::kValid, 0, 1},
      {"a", K::kValid, 'a', 1},
      {"\x7F", K::kValid, 0x7F, 1},
      {"\xC2\x80", K::kValid, 0x80, 2},
      {"\xDF\xBF", K::kValid, 0x7FF, 2},
      {"\xE0\xA0\x80", K::kValid, 0x800, 3},
      {"\xED\x9F\xBF", K::kValid, 0xD7FF, 3},
      {"\xEE\x80\x80", K::kValid, 0xE000, 3},
      {"\xEF\xBF\xBD", K::kValid, 0xFFFD, 3},
      {"\xF0\x90\x80\x80", K::kValid, 0x10000, 4},
      {"\xF4\x8F\xBF\xBF", K::kValid, 0x10FFFF, 4},
      {"\xE4\xBD\xA0xyz", K::kValid, 0x4F60, 3},  // only the first counts
      // Bytes that begin nothing.
      {"\x80", K::kInvalid, 0, 1},
      {"\xBF", K::kInvalid, 0, 1},
      {"\xC0\x80", K::kInvalid, 0, 1},  // overlong
      {"\xC1\xBF", K::kInvalid, 0, 1},
      {"\xF5\x80\x80\x80", K::kInvalid, 0, 1},
      {"\xFF", K::kInvalid, 0, 1},
      // A lead whose next byte does not fit: the maximal subpart.
      {"\xE0\x80\x80", K::kInvalid, 0, 1},      // overlong
      {"\xED\xA0\x80", K::kInvalid, 0, 1},      // surrogate
      {"\xF0\x80\x80\x80", K::kInvalid, 0, 1},  // overlong
      {"\xF4\x90\x80\x80", K::kInvalid, 0, 1},  // above U+10FFFF
      {"\xC2"
       "a",
       K::kInvalid, 0, 1},
      {"\xE2\x82"
       "a",
       K::kInvalid, 0, 2},
      {"\xF0\x9F\x98"
       "a",
       K::kInvalid, 0, 3},
      // Cut off by the end of the text.
      {"\xC2", K::kIncomplete, 0, 1},
      {"\xE0\xA0", K::kIncomplete, 0, 2},
      {"\xF0\x9F\x98", K::kIncomplete, 0, 3},
      {"\xF4", K::kIncomplete, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Escape(c.text));
    utf8::Decoded d = utf8::Decode(c.text);
    EXPECT_EQ(d.kind, c.kind);
    EXPECT_EQ(d.length, c.length);
    if (c.kind == K::kValid) {
      EXPECT_EQ(d.code_point, c.code_point);
    }
    EXPECT_EQ(utf8::IsProperBeginning(c.text), c.kind == K::kIncomplete);
  }
  // Not a row of the table, because Decode reads the first byte without asking whether there is
  // one; IsProperBeginning tests for empty text first.
  EXPECT_FALSE(utf8::IsProperBeginning(""));
}

// Neighbours such as 0x7F and 0x80 lie on either side of a change in length, here from 1 byte to
// 2. 0xD7FF and 0xE000 border the surrogates, which Decode refuses and which so cannot make the
// round trip.
TEST(Utf8, AppendRoundTripsAtEveryLengthBoundary) {
  for (char32_t c : {0x0, 0x7F, 0x80, 0x7FF, 0x800, 0xD7FF, 0xE000, 0xFFFF,
                     0x10000, 0x10FFFF}) {
    std::string text;
    utf8::Append(&text, c);
    SCOPED_TRACE(Escape(text));
    utf8::Decoded d = utf8::Decode(text);
    EXPECT_EQ(d.kind, utf8::Decoded::kValid);
    EXPECT_EQ(d.code_point, c);
    // Shows that Append wrote one sequence and nothing after it.
    EXPECT_EQ(static_cast<size_t>(d.length), text.size());
  }
}

TEST(Utf8, IsBlankIsWhiteSpace) {
  // Every White_Space code point, and the neighbours that are not.
  for (char32_t c :
       {0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x20, 0x85, 0xA0, 0x1680, 0x2000, 0x2005,
        0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000}) {
    EXPECT_TRUE(utf8::IsBlank(c)) << std::hex << static_cast<uint32_t>(c);
  }
  // U+200B and U+FEFF have no visible width, yet they are not White_Space and so do not separate
  // words.
  for (char32_t c : {0x00, 0x08, 0x0E, 0x1F, 0x21, 0x84, 0x86, 0x9F, 0xA1,
                     0x180E, 0x200B, 0x200D, 0x2060, 0x3001, 0xFEFF}) {
    EXPECT_FALSE(utf8::IsBlank(c)) << std::hex << static_cast<uint32_t>(c);
  }
}

}  // namespace
