// The naming rules and what makes two names the same, as pure tables.

#include "server/rules/names.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "testsupport/escape.h"
#include "testsupport/server_process.h"
#include "testsupport/test_peer.h"

namespace {

using namespace std::string_literals;

const std::string kBlanks = "name must not contain \"|\" or blanks: ";
const std::string kColon =
    "name must not contain \":\", which address names hold: ";
const std::string kInvisible =
    "name must not contain invisible control or format characters: ";
const std::string kUnassigned = "name must not contain unassigned characters: ";
const std::string kTooLong = "name must be at most 32 characters long";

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
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("name \"" + Escape(c.name.substr(0, 80)) + "\"");
    EXPECT_EQ(Escape(NameProblem(c.name)), Escape(c.problem));
  }
}

TEST(NameKey, SameNamesHaveOneKey) {
  struct Case {
    std::string name;
    std::string key;
  };
  const std::vector<Case> cases = {
      {"bob", "bob"},
      {"Bob", "bob"},
      {"BOB", "bob"},
      {"ｂｏｂ", "bob"},  // full-width
      {"ＢＯＢ", "bob"},
      {"Straße", "strasse"},
      {"ﬁx", "fix"},          // a ligature
      {"\u212B", "\u00E5"},   // the angstrom sign is an a with a ring
      {"e\u0301", "\u00E9"},  // composed
      {"\u2460", "1"},        // a circled digit
      {"张三", "张三"},
      {"127.0.0.1:5000#2", "127.0.0.1:5000#2"},  // address names as they are
      {"[::1]:5000", "[::1]:5000"},
      {"\xFF", "\xFF"},  // not UTF-8: its own key
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Escape(NameKey(c.name)), Escape(c.key))
        << "name \"" << Escape(c.name) << "\"";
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

// The names a real server takes and refuses, with bob online: each
// answer is one line, and the others hear of accepted names only.
TEST(Names, OnTheServer) {
  ServerProcess server;
  ASSERT_TRUE(server.started());
  TestPeer bob(server.port()), other(server.port());
  ASSERT_TRUE(bob.Send("rename|bob\n"));
  ASSERT_TRUE(bob.WaitFor("you are now bob\n"));
  ASSERT_TRUE(other.WaitFor(" is now bob\n"));
  // The next newcomer's name, as it will be given: the port after ours
  // is the likeliest.
  std::string future = "127.0.0.1:" + std::to_string(server.port() + 1);

  struct Case {
    std::string name;
    std::string answer;
  };
  const std::vector<Case> cases = {
      {"Bob", "name Bob is taken"},
      {"BOB", "name BOB is taken"},
      {"ｂｏｂ", "name ｂｏｂ is taken"},
      {"bob\u200B", kInvisible + "U+200B"},
      {"bob\u2003x", kBlanks + "bob\u2003x"},
      {"\u200B\u200C\u200D", kInvisible + "U+200B"},
      {"\u2060\uFEFF", kInvisible + "U+2060"},
      {"\u202Eboj", kInvisible + "U+202E"},
      {std::string(65000, 'x'), kTooLong},
      {future, kColon + future},
      {"bob\x1b[31m", kInvisible + "U+001B"},
      {"\xFF\xFE", "name must be valid UTF-8"},
      {"", "name must not be empty"},
      {"alice", "you are now alice"},
      {"Alice", "you are now Alice"},  // one's own name in another case
      {"Ａｌｉｃｅ", "you are now Ａｌｉｃｅ"},
      {"张三", "you are now 张三"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("name \"" + Escape(c.name.substr(0, 40)) + "\"");
    size_t from = other.received().size();
    ASSERT_TRUE(other.Send("rename|" + c.name + "\n"));
    ASSERT_TRUE(other.WaitFor("\n", from));
    EXPECT_EQ(Escape(other.received().substr(from)), Escape(c.answer + "\n"));
  }
  // Bob heard of the accepted names alone, and still has his.
  ASSERT_TRUE(bob.Send("who\n"));
  ASSERT_TRUE(bob.WaitFor("online users:\nbob\n张三\n"));
  EXPECT_TRUE(bob.received().ends_with(
      " is now alice\nalice is now Alice\nAlice is now Ａｌｉｃｅ\n"
      "Ａｌｉｃｅ is now 张三\nonline users:\nbob\n张三\n"))
      << Escape(bob.received());
  // Private lines find a name whatever its case.
  ASSERT_TRUE(other.Send("to|BOB|psst\n"));
  EXPECT_TRUE(bob.WaitFor("张三 (private): psst\n"));
}

}  // namespace
