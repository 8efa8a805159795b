// The naming rules and what makes two names the same, as pure tables.

#include "server/rules/names.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "testsupport/escape.h"
#include "testsupport/name_refusals.h"

namespace {

using namespace std::string_literals;

std::string Times(int n, const std::string& s) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

TEST(NameProblem, Table) {
  struct Case {
    std::string name;
    std::string problem;  // empty: accepted
  };
  const std::vector<Case> cases = {
      // Accepted.
      {"bob", ""},
      {"张三", ""},
      {"Zoë", ""},
      {"ｂｏｂ", ""},  // allowed; only the same as "bob"
      {"o'brien-2.0_#1", ""},
      {"\xF0\x9F\x98\x80", ""},  // U+1F600, a symbol
      {"e\u0301", ""},           // a combining accent
      {Times(32, "a"), ""},
      {Times(32, "张"), ""},  // 32 code points in 96 bytes
      // Empty, malformed, too long.
      {"", "name must not be empty"},
      {"\xFF", "name must be valid UTF-8"},
      {"bob\xC3", "name must be valid UTF-8"},
      {"\xED\xA0\x80", "name must be valid UTF-8"},  // a surrogate
      {Times(33, "a"), kTooLong},
      {Times(33, "张"), kTooLong},
      {std::string(65000, 'x'), kTooLong},
      // Bars and blanks of every kind, shown back cleaned.
      {"a|b", kBlanks + "a|b"},
      {"|", kBlanks + "|"},
      {"a b", kBlanks + "a b"},
      {"\tx", kBlanks + "\tx"},
      {"x\u00A0", kBlanks + "x\u00A0"},        // no-break space
      {"张\u3000三", kBlanks + "张\u3000三"},  // ideographic space
      {"bob\u2003x", kBlanks + "bob\u2003x"},  // em space
      {"\u1680", kBlanks + "\u1680"},          // ogham space mark
      {"a\u202Fb", kBlanks + "a\u202Fb"},      // narrow no-break space
      {"a\u205Fb", kBlanks + "a\u205Fb"},      // medium mathematical space
      {"a\u2028b", kBlanks + "a\uFFFDb"},      // line separator
      {"a\u2029b", kBlanks + "a\uFFFDb"},      // paragraph separator
      {"a\x0B", kBlanks + "a\uFFFD"},          // vertical tab
      {"a \x1B[2J", kBlanks + "a \uFFFD[2J"},  // never shown raw
      // Colons: no name looks like an address or like "name: text".
      {"127.0.0.1:52639", kColon + "127.0.0.1:52639"},
      {"[::1]:52639", kColon + "[::1]:52639"},
      {"bob:", kColon + "bob:"},
      // Controls and format characters, by code point.
      {"bob\u200B", kInvisible + "U+200B"},           // zero-width space
      {"\u200B\u200C\u200D", kInvisible + "U+200B"},  // only invisible
      {"\u2060\u2060", kInvisible + "U+2060"},        // word joiner
      {"\uFEFFbob", kInvisible + "U+FEFF"},           // byte-order mark
      {"\u202Eevil", kInvisible + "U+202E"},          // right-to-left override
      {"a\u2066b\u2069", kInvisible + "U+2066"},      // an isolate
      {"\u200Fbob", kInvisible + "U+200F"},           // right-to-left mark
      {"bo\u00ADb", kInvisible + "U+00AD"},           // soft hyphen
      {"\U000E0041", kInvisible + "U+E0041"},         // a tag character
      {"a\x01"s, kInvisible + "U+0001"},
      {"\0"s, kInvisible + "U+0000"},
      {"x\x7F", kInvisible + "U+007F"},
      {"x\xC2\x9B", kInvisible + "U+009B"},  // C1 CSI
      // Unassigned code points.
      {"\u0378", kUnassigned + "U+0378"},
      {"x\U0010FFFF", kUnassigned + "U+10FFFF"},
      // Colons that fold to one or look like one, as an address would
      // hold them.
      {"127.0.0.7\uFF1A45555", kColon + "127.0.0.7\uFF1A45555"},
      {"127.0.0.7\u223645555", kColon + "127.0.0.7\u223645555"},  // ratio
      {"127.0.0.7\u058945555", kColon + "127.0.0.7\u058945555"},  // Armenian
      {"[\uFF1A\uFF1A1]\uFF1A5", kColon + "[\uFF1A\uFF1A1]\uFF1A5"},
      {"bob\uFE55", kColon + "bob\uFE55"},  // small colon
      {"a\u02D0b", kColon + "a\u02D0b"},    // triangular colon
      {"a\uFF5Cb", kBlanks + "a\uFF5Cb"},   // full-width vertical line
      // Invisible names: fillers, the blank braille pattern, private
      // use, marks with nothing under them.
      {"\u3164", kShowsBlank + "U+3164"},
      {"\u2800", kShowsBlank + "U+2800"},
      {"alice\u2800(private)", kShowsBlank + "U+2800"},
      {"\uFFA0\u115F\u1160", kShowsBlank + "U+FFA0"},
      {"\uE000", kPrivateUse + "U+E000"},
      {"bob\U000F0000", kPrivateUse + "U+F0000"},
      {"\u0301\u0301\u0301", kLeadingMark + "U+0301"},
      {"\u20DDbob", kLeadingMark + "U+20DD"},
      {"\u0903x", kLeadingMark + "U+0903"},  // a spacing mark
      {"\uFF9E", kLeadingMark + "U+FF9E"},   // folds to a mark
      {"\uFF9Fx", kLeadingMark + "U+FF9F"},
      {"\uFF76\uFF9E", ""},  // half-width ga: the mark has its letter
      // The look of a private line, in any case or form.
      {"alice(private)", kPrivate + "alice(private)"},
      {"(PRIVATE)bob", kPrivate + "(PRIVATE)bob"},
      {"x\uFF08private\uFF09", kPrivate + "x\uFF08private\uFF09"},
      {"(pr\u0456vate)", kPrivate + "(pr\u0456vate)"},  // Cyrillic i
      {"(private", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("name \"" + Escape(c.name.substr(0, 80)) + "\"");
    EXPECT_EQ(Escape(NameProblem(c.name)), Escape(c.problem));
  }
}

bool SameName(const std::string& a, const std::string& b) {
  for (const std::string& x : NameKeys(a)) {
    for (const std::string& y : NameKeys(b)) {
      if (x == y) return true;
    }
  }
  return false;
}

TEST(NameKey, SameNamesShareAKey) {
  struct Case {
    std::string name;
    std::string other;
    bool same;
  };
  const std::vector<Case> cases = {
      {"bob", "bob", true},
      {"Bob", "bob", true},
      {"BOB", "bob", true},
      {"ｂｏｂ", "bob", true},  // full-width
      {"ＢＯＢ", "bob", true},
      {"Straße", "strasse", true},
      {"ﬁx", "fix", true},          // a ligature
      {"\u212B", "\u00E5", true},   // the angstrom sign is an a with a ring
      {"e\u0301", "\u00E9", true},  // composed
      {"\u2460", "1", true},        // a circled digit
      {"张三", "张三", true},
      {"BILL", "bill", true},  // a capital I looks like an l, yet is an i
      {"ΑΛΕΞ", "αλεξ", true},
      {"ALICE", "\u0430lice", true},  // Cyrillic а, in another case
      // Look-alikes of a name in use, one row each.
      {"alice", "\u0430lice", true},  // Cyrillic а
      {"alice", "alic\u0435", true},  // Cyrillic е
      {"alice", "\u03B1lice", true},  // Greek α
      {"alice", "\u0251lice", true},  // Latin alpha
      {"alice", "al\u0456ce", true},  // Cyrillic і
      {"alice", "al\u0131ce", true},  // dotless ı
      {"alice", "a1ice", true},
      {"alice", "aIice", true},
      {"mallory", "rnallory", true},
      {"alice", "alice\u0331", true},  // a macron below
      {"alice", "alice\u20DD", true},  // an enclosing circle
      {"alice", "a\u0301lice", true},
      {"bob", "b0b", true},
      // Plain ASCII names are keyed from a table: the same keys.
      {"\uFF2D\uFF41\uFF4C\uFF4C\uFF4F\uFF52\uFF59", "rnallory", true},
      {"\uFF21\uFF11\uFF29\uFF43\uFF45", "alice", true},
      {"\uFF42\uFF29\uFF2C\uFF2C", "BILL", true},
      {"[FE80::1]:5000", "[fe80::1]:5000", true},
      // Names that are not the same.
      {"bob", "bobby", false},
      {"alice", "alise", false},
      {"张三", "张四", false},
      {"bob", "b\u00F6b#2", false},
      {"127.0.0.1:5000", "127.0.0.1:5001", false},
      {"127.0.0.1:5000#2", "127.0.0.1:5000", false},
      {"\xFF", "\xFE", false},  // not UTF-8: its own key
      {"\xFF", "\xFF", true},
      // Longer than any name: as it is, and at no cost of folding.
      {std::string(64000, 'B'), std::string(64000, 'b'), false},
      {std::string(64000, 'b'), std::string(64000, 'b'), true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SameName(c.name, c.other), c.same)
        << "names \"" << Escape(c.name) << "\" and \"" << Escape(c.other)
        << "\"";
    EXPECT_EQ(SameName(c.other, c.name), c.same)
        << "names \"" << Escape(c.other) << "\" and \"" << Escape(c.name)
        << "\"";
  }
}

TEST(FreeName, NumbersTakenNames) {
  auto taken = [](const std::string& n) {
    return NameKey(n) == "a" || NameKey(n) == "a#2";
  };
  EXPECT_EQ(FreeName("b", taken), "b");
  EXPECT_EQ(FreeName("A", taken), "A#3");
  EXPECT_EQ(FreeName("", taken), "#2");
}

}  // namespace
