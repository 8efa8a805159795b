// What survives of a user's bytes on the way to other users' terminals.

#include "server/rules/clean_text.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "testsupport/escape.h"

namespace {

using namespace std::string_literals;

const std::string R = "\xEF\xBF\xBD";  // U+FFFD

struct Case {
  std::string in;
  std::string out;
};

TEST(CleanText, KeepsUtf8AndReplacesTheRest) {
  const std::vector<Case> cases = {
      {"", ""},
      {"hello | world\t!", "hello | world\t!"},
      {"你好世界", "你好世界"},
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},  // U+1F600
      {"\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},  // U+10FFFF
      {"\xC2\xA0", "\xC2\xA0"},                  // U+00A0, just past C1
      // Control characters.
      {"a\0b"s, "a" + R + "b"},
      {"\x1B[2Jx", R + "[2Jx"},
      {"a\rb\x7F", "a" + R + "b" + R},
      {"\xC2\x85\xC2\x9F", R + R},  // C1 controls
      // Bidirectional controls and the line and paragraph separators;
      // the marks and joiners next to them are kept.
      {"a\u202Eevil\u202Cz", "a" + R + "evil" + R + "z"},
      {"\u202A\u202B\u202D", R + R + R},
      {"\u2066x\u2067y\u2068z\u2069", R + "x" + R + "y" + R + "z" + R},
      {"one\u2028two\u2029", "one" + R + "two" + R},
      {"\u2027\u202F\u2065\u206A", "\u2027\u202F\u2065\u206A"},
      {"\u200E\u200F\u200D", "\u200E\u200F\u200D"},
      // Invalid UTF-8, one U+FFFD per maximal invalid subpart.
      {"\xFF\xFE", R + R},
      {"a\x80z", "a" + R + "z"},
      {"\xC0\xAF", R + R},                  // overlong "/"
      {"\xE0\x80\x80", R + R + R},          // overlong, second byte too low
      {"\xED\xA0\x80", R + R + R},          // a surrogate
      {"\xF4\x90\x80\x80", R + R + R + R},  // above U+10FFFF
      {"\xE4\xBD", R},                      // cut short at the end
      {"\xE4\xBDx", R + "x"},               // cut short before ASCII
      {"\xF0\x9F\x98", R},
      {"\xE4\xBD\xE5\xA5\xBD", R + "\xE5\xA5\xBD"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Escape(CleanText(c.in)), Escape(c.out))
        << "input \"" << Escape(c.in) << "\"";
  }
}

}  // namespace
