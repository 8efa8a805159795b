/*
 * Table tests for FlagSet: parsing, the usage listing, registration and the ways ParseOrExit ends.
 * Most parsing rows go through ExpectRows, which builds a fresh Options for each row, so a value
 * set by one row cannot reach the next. Outcomes are compared by kind and message, and by storage
 * where parsing succeeds; separate tables check the index of the first argument left over. Tests
 * that end the process use death tests, which run the call in a child process and match what it
 * writes to standard error.
 */
#include "base/flags.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/quote.h"

namespace {

constexpr char kIpUsage[] = "设置服务器IP地址(默认是127.0.0.1)";
constexpr char kPortUsage[] = "设置服务器端口(默认是8888)";

// The program's own two options.
struct Options {
  std::string ip;
  int64_t port = 0;
  // Holds pointers to the ip and port beside it. A copied Options would therefore still parse into
  // the fields of the one it was copied from.
  FlagSet flags;

  Options() {
    // Before this ip is empty and port is 0, so the defaults that tests see can only come from
    // registration.
    flags.String(&ip, "ip", "127.0.0.1", kIpUsage);
    flags.Int(&port, "port", 8888, kPortUsage);
  }
};

using Kind = FlagSet::Outcome::Kind;

// A row that parses and names no ip or port expects the registered defaults. In rows that expect
// help or an error these two fields are not compared.
struct Row {
  std::vector<std::string> args;
  Kind kind;
  std::string message;  // for kError
  std::string ip = "127.0.0.1";
  int64_t port = 8888;
};

// Quoting each argument keeps empty ones and unprintable bytes visible in a failure trace.
std::string Describe(const std::vector<std::string>& args) {
  std::string out = "args:";
  for (const std::string& arg : args) out += " " + Quote(arg);
  return out;
}

void ExpectRows(const std::vector<Row>& rows) {
  for (const Row& row : rows) {
    SCOPED_TRACE(Describe(row.args));
    Options options;
    // The views point into the strings of the row, which outlives the parse; Parse copies a text
    // value into its storage.
    std::vector<std::string_view> args(row.args.begin(), row.args.end());
    FlagSet::Outcome outcome = options.flags.Parse(args);
    EXPECT_EQ(outcome.kind, row.kind);
    EXPECT_EQ(outcome.message, row.message);
    // Values set before an error or a help request stay; only the rows
    // that parse name them.
    if (row.kind == Kind::kParsed) {
      EXPECT_EQ(options.ip, row.ip);
      EXPECT_EQ(options.port, row.port);
    }
  }
}

// Only the first "=" divides name from value, so "-ip=a=b" stores "a=b", and "-ip=" gives an empty
// value without taking the next argument. A repeated option keeps its last value. In "-ip -port
// 9000" the ip becomes "-port", and 9000 is then a plain word that stops parsing, so port stays
// 8888.
TEST(FlagParse, Forms) {
  ExpectRows({
      {{}, Kind::kParsed, ""},
      {{"-port", "9000"}, Kind::kParsed, "", "127.0.0.1", 9000},
      {{"-port=9000"}, Kind::kParsed, "", "127.0.0.1", 9000},
      {{"--port", "9000"}, Kind::kParsed, "", "127.0.0.1", 9000},
      {{"--port=9000"}, Kind::kParsed, "", "127.0.0.1", 9000},
      {{"-ip", "10.0.0.7", "-port", "1"}, Kind::kParsed, "", "10.0.0.7", 1},
      {{"-ip="}, Kind::kParsed, "", "", 8888},
      {{"-ip", ""}, Kind::kParsed, "", "", 8888},
      {{"-ip=a=b"}, Kind::kParsed, "", "a=b", 8888},
      {{"-port", "1", "-port", "2"}, Kind::kParsed, "", "127.0.0.1", 2},
      // The value is the next argument, dash or not.
      {{"-ip", "-port", "9000"}, Kind::kParsed, "", "-port", 8888},
      {{"-ip", "--"}, Kind::kParsed, "", "--", 8888},
  });
}

// The prefix chooses the base: 0x2328 is 8192 + 768 + 32 + 8 = 9000, and 010 is octal 8, which is
// why 08888 is a syntax error. 65536 and -1 are accepted because the parser checks only that the
// number fits in 64 bits, not that it is a usable port. One above INT64_MAX is reported as out of
// range, not as a parse error.
TEST(FlagParse, IntegerValues) {
  ExpectRows({
      {{"-port=0x2328"}, Kind::kParsed, "", "127.0.0.1", 9000},
      {{"-port", "010"}, Kind::kParsed, "", "127.0.0.1", 8},
      {{"-port", "0o10"}, Kind::kParsed, "", "127.0.0.1", 8},
      {{"-port", "1_000"}, Kind::kParsed, "", "127.0.0.1", 1000},
      {{"-port", "65536"}, Kind::kParsed, "", "127.0.0.1", 65536},
      {{"-port", "-1"}, Kind::kParsed, "", "127.0.0.1", -1},
      {{"-port", "9223372036854775807"},
       Kind::kParsed,
       "",
       "127.0.0.1",
       INT64_MAX},
      {{"-port", "08888"},
       Kind::kError,
       R"(invalid value "08888" for flag -port: parse error)"},
      {{"-port", "1__000"},
       Kind::kError,
       R"(invalid value "1__000" for flag -port: parse error)"},
      {{"--port=9223372036854775808"},
       Kind::kError,
       R"(invalid value "9223372036854775808" for flag -port: )"
       "value out of range"},
      {{"-port", ""},
       Kind::kError,
       R"(invalid value "" for flag -port: parse error)"},
      {{"-port="},
       Kind::kError,
       R"(invalid value "" for flag -port: parse error)"},
      {{"-port", "9\x01\xff"},
       Kind::kError,
       R"(invalid value "9\x01\xff" for flag -port: parse error)"},
      {{"-port", "端口"},
       Kind::kError,
       R"(invalid value "端口" for flag -port: parse error)"},
  });
}

// Nothing after the stopping point is looked at: 9001 ends the fourth row, so the invalid "x"
// behind it raises no error. An empty argument is shorter than two characters and stops parsing
// too, which hides the unknown "-x".
TEST(FlagParse, Stops) {
  ExpectRows({
      {{"extra", "-port", "9000"}, Kind::kParsed, ""},
      {{"-", "-port", "9000"}, Kind::kParsed, ""},
      {{"--", "-port", "9000"}, Kind::kParsed, ""},
      {{"-port", "9000", "9001", "-port", "x"},
       Kind::kParsed,
       "",
       "127.0.0.1",
       9000},
      {{"", "-x"}, Kind::kParsed, ""},
  });
}

// Where parsing stops, the arguments of the program's own begin.
TEST(FlagParse, RestIsTheFirstArgumentLeftOver) {
  // The number is an index into the arguments without the program name. A "--" that ends the
  // options is stepped over, but only one: "-port=1 -- --" gives 2, the second "--". After "-ip"
  // it is a value instead, so "-ip -- x" stops at x, also index 2.
  const std::vector<std::pair<std::vector<std::string>, size_t>> cases = {
      {{}, 0},
      {{"-port", "9000"}, 2},
      {{"-port=9000", "-ip", "a"}, 3},
      {{"extra"}, 0},
      {{"-port", "1", "x", "y"}, 2},
      {{""}, 0},
      {{"-"}, 0},
      {{"--"}, 1},
      {{"--", "x"}, 1},
      {{"-port=1", "--", "--"}, 2},
      {{"-ip", "--", "x"}, 2},
      {{"-ip", "-", "-"}, 2},
  };
  for (const auto& [argv, rest] : cases) {
    SCOPED_TRACE(Describe(argv));
    Options options;
    std::vector<std::string_view> args(argv.begin(), argv.end());
    FlagSet::Outcome outcome = options.flags.Parse(args);
    EXPECT_EQ(outcome.kind, Kind::kParsed);
    EXPECT_EQ(outcome.rest, rest);
  }
}

// A switch beside the two options: set by its name alone, never taking
// the next argument, and only a true or false value after "=".
TEST(FlagParse, Switches) {
  // Its own row type, since these cases need the state of the switch and the leftover index, which
  // Row does not carry.
  struct SwitchRow {
    std::vector<std::string> args;
    Kind kind;
    std::string message;
    bool on = false;
    size_t rest = 0;
  };
  // "-version 1" leaves the 1 at index 1 as a plain word, while "-version -port 9" goes on to the
  // next option and consumes all three arguments. The later of two settings wins. Only the listed
  // spellings count, so "tRUE" fails, and names are case-sensitive, so "-Version" is unknown.
  const std::vector<SwitchRow> rows = {
      {{}, Kind::kParsed, "", false, 0},
      {{"-version"}, Kind::kParsed, "", true, 1},
      {{"--version"}, Kind::kParsed, "", true, 1},
      {{"-version", "1"}, Kind::kParsed, "", true, 1},
      {{"-version", "-port", "9"}, Kind::kParsed, "", true, 3},
      {{"-version", "-version=false"}, Kind::kParsed, "", false, 2},
      {{"-version=true"}, Kind::kParsed, "", true, 1},
      {{"-version=1"}, Kind::kParsed, "", true, 1},
      {{"-version=t"}, Kind::kParsed, "", true, 1},
      {{"-version=T"}, Kind::kParsed, "", true, 1},
      {{"-version=TRUE"}, Kind::kParsed, "", true, 1},
      {{"--version=True"}, Kind::kParsed, "", true, 1},
      {{"-version=false"}, Kind::kParsed, "", false, 1},
      {{"-version=0"}, Kind::kParsed, "", false, 1},
      {{"-version=f"}, Kind::kParsed, "", false, 1},
      {{"-version=F"}, Kind::kParsed, "", false, 1},
      {{"-version=FALSE"}, Kind::kParsed, "", false, 1},
      {{"-version=False"}, Kind::kParsed, "", false, 1},
      {{"-version="},
       Kind::kError,
       R"(invalid boolean value "" for -version: parse error)"},
      {{"--version=yes"},
       Kind::kError,
       R"(invalid boolean value "yes" for -version: parse error)"},
      {{"-version=tRUE"},
       Kind::kError,
       R"(invalid boolean value "tRUE" for -version: parse error)"},
      {{"-version=\xff"},
       Kind::kError,
       R"(invalid boolean value "\xff" for -version: parse error)"},
      {{"-version", "-h"}, Kind::kHelp, ""},
      {{"-Version"}, Kind::kError, "flag provided but not defined: -Version"},
  };
  for (const SwitchRow& row : rows) {
    SCOPED_TRACE(Describe(row.args));
    Options options;
    // Starts true so that the check below can tell that registration wrote false.
    bool on = true;
    options.flags.Bool(&on, "version", "print the version");
    EXPECT_FALSE(on);  // registering clears it
    std::vector<std::string_view> args(row.args.begin(), row.args.end());
    FlagSet::Outcome outcome = options.flags.Parse(args);
    EXPECT_EQ(outcome.kind, row.kind);
    EXPECT_EQ(outcome.message, row.message);
    if (row.kind == Kind::kParsed) {
      EXPECT_EQ(on, row.on);
      EXPECT_EQ(outcome.rest, row.rest);
    }
  }
}

// Neither "h" nor "help" is registered here, so both fall through the lookup to the help request;
// the "=1" of "-h=1" is cut off first and ignored. Messages show the name after a single dash,
// even when it was given with two. A third dash, or "=" where the name should begin, is a syntax
// error found before any lookup.
TEST(FlagParse, HelpAndErrors) {
  ExpectRows({
      {{"-h"}, Kind::kHelp, ""},
      {{"-help"}, Kind::kHelp, ""},
      {{"--help"}, Kind::kHelp, ""},
      {{"-h=1"}, Kind::kHelp, ""},
      {{"-port", "9000", "-h"}, Kind::kHelp, ""},
      {{"-x"}, Kind::kError, "flag provided but not defined: -x"},
      {{"--x"}, Kind::kError, "flag provided but not defined: -x"},
      {{"-x=1"}, Kind::kError, "flag provided but not defined: -x"},
      {{"-IP", "1"}, Kind::kError, "flag provided but not defined: -IP"},
      {{"-port"}, Kind::kError, "flag needs an argument: -port"},
      {{"-ip", "a", "--ip"}, Kind::kError, "flag needs an argument: -ip"},
      {{"---ip"}, Kind::kError, "bad flag syntax: ---ip"},
      {{"-=5"}, Kind::kError, "bad flag syntax: -=5"},
      {{"--=x"}, Kind::kError, "bad flag syntax: --=x"},
      // The first error ends parsing, whatever follows.
      {{"-x", "-h"}, Kind::kError, "flag provided but not defined: -x"},
  });
}

TEST(FlagParse, OddArgumentVectors) {
  // Long enough to show that names and values come back whole in messages and storage, with no
  // length limit in between.
  const std::string long_name(100000, 'n');
  // The explicit length in the row with "\0" keeps the zero byte. Without it the argument would be
  // "-" alone, which stops parsing instead of naming an unknown option. In "-ip==" the second "="
  // is the value.
  ExpectRows({
      {{"", ""}, Kind::kParsed, ""},
      {{"="}, Kind::kParsed, ""},
      {{"-="}, Kind::kError, "bad flag syntax: -="},
      {{"--="}, Kind::kError, "bad flag syntax: --="},
      {{"---"}, Kind::kError, "bad flag syntax: ---"},
      {{"-=ip", "1"}, Kind::kError, "bad flag syntax: -=ip"},
      {{"-" + long_name},
       Kind::kError,
       "flag provided but not defined: -" + long_name},
      {{"--" + long_name + "=" + long_name},
       Kind::kError,
       "flag provided but not defined: -" + long_name},
      {{"-ip=" + long_name}, Kind::kParsed, "", long_name, 8888},
      {{"-port=" + long_name},
       Kind::kError,
       "invalid value \"" + long_name + "\" for flag -port: parse error"},
      {{"-端口", "1"}, Kind::kError, "flag provided but not defined: -端口"},
      {{"-\xff"}, Kind::kError, "flag provided but not defined: -\xff"},
      {{std::string("-\0", 2)},
       Kind::kError,
       std::string("flag provided but not defined: -") + '\0'},
      {{"-ip=="}, Kind::kParsed, "", "=", 8888},
  });
}

TEST(FlagUsage, ListsOptionsSortedWithDefaults) {
  // One string for each write that ParseOrExit makes, so the vector also fixes where the pieces
  // divide.
  const std::vector<std::string> want = {
      "Usage of ./bin/chat-client:\n",
      "  -ip string\n    \t设置服务器IP地址(默认是127.0.0.1) (default "
      "\"127.0.0.1\")\n",
      "  -port int\n    \t设置服务器端口(默认是8888) (default 8888)\n",
  };
  Options options;
  EXPECT_EQ(options.flags.Usage("./bin/chat-client"), want);

  // Registered the other way round: the listing is still by name.
  std::string ip;
  // Needs no initial value, because Int stores the default before anything reads it.
  int64_t port;
  FlagSet reversed;
  reversed.Int(&port, "port", 8888, kPortUsage);
  reversed.String(&ip, "ip", "127.0.0.1", kIpUsage);
  EXPECT_EQ(reversed.Usage("./bin/chat-client"), want);
}

TEST(FlagUsage, ShowsRegisteredDefaultNotParsedValue) {
  std::string text;
  int64_t number;
  FlagSet flags;
  // The quote and the line feed must appear escaped in the listing, or the default would break its
  // line.
  flags.String(&text, "text", "a\"b\n", "some text");
  flags.Int(&number, "n", -5, "a number");
  // Shares its storage with "text", so registering it empties that string. The listing still shows
  // the first default, because each option keeps its own default text from registration.
  flags.String(&text, "Z", "", "upper case sorts first");
  // The storages now hold "changed" and 7, yet the listing below must show the defaults. Byte
  // order puts "Z" before the lower-case names.
  ASSERT_EQ(flags.Parse({"-text", "changed", "-n", "7"}).kind, Kind::kParsed);
  EXPECT_EQ(flags.Usage(""),
            (std::vector<std::string>{
                "Usage of :\n",
                "  -Z string\n    \tupper case sorts first (default \"\")\n",
                "  -n int\n    \ta number (default -5)\n",
                "  -text string\n    \tsome text (default \"a\\\"b\\n\")\n",
            }));
}

// The head "  -v" is four characters long, the limit for keeping the text on the same line; "
// -version" is longer and breaks. "v" sorts first, being a prefix of "version".
TEST(FlagUsage, SwitchesShowNoTypeWordAndNoDefault) {
  Options options;
  bool version, verbose;
  options.flags.Bool(&version, "version", "显示版本信息并退出");
  options.flags.Bool(&verbose, "v", "one letter: the text on the same line");
  EXPECT_EQ(
      options.flags.Usage("prog"),
      (std::vector<std::string>{
          "Usage of prog:\n",
          "  -ip string\n    \t设置服务器IP地址(默认是127.0.0.1) "
          "(default \"127.0.0.1\")\n",
          "  -port int\n    \t设置服务器端口(默认是8888) (default 8888)\n",
          "  -v\tone letter: the text on the same line\n",
          "  -version\n    \t显示版本信息并退出\n",
      }));
}

// Reads the fields with no Parse call in between, so the defaults hold even for a program that
// never parses.
TEST(FlagSet, RegistrationStoresDefault) {
  Options options;
  EXPECT_EQ(options.ip, "127.0.0.1");
  EXPECT_EQ(options.port, 8888);
}

TEST(FlagSetDeathTest, SameNameTwiceAborts) {
  std::string a, b;
  FlagSet flags;
  flags.String(&a, "ip", "", "");
  // The abort happens in the child process, so the test itself goes on. The pattern needs to match
  // only part of the output.
  EXPECT_DEATH(flags.String(&b, "ip", "", ""), "flag redefined: ip");
}

// Turns `text` into an extended regular expression that matches it alone.
std::string WholeText(const std::string& text) {
  // The anchors make any extra output fail the match, where a bare pattern would accept it
  // anywhere in the text.
  std::string re = "^";
  for (char c : text) {
    // The usage text holds dots and parentheses, which would otherwise act as operators: "a.b"
    // becomes "^a\.b$".
    if (std::string_view(".[]{}()\\*+?^$|").find(c) != std::string_view::npos) {
      re.push_back('\\');
    }
    re.push_back(c);
  }
  return re + "$";
}

// The child's separate writes arrive as one stream, so the expected pieces are put together the
// same way.
std::string Joined(const std::vector<std::string>& pieces) {
  std::string out;
  for (const std::string& piece : pieces) out += piece;
  return out;
}

TEST(FlagSetDeathTest, ParseOrExitReportsAndExits) {
  Options options;
  const std::string usage = Joined(options.flags.Usage("prog"));
  // Arrays and not literals, because argv takes pointers to non-const char.
  char program[] = "prog";
  char unknown[] = "-x";
  char help[] = "-help";
  char* bad_argv[] = {program, unknown, nullptr};
  char* help_argv[] = {program, help, nullptr};
  // An error puts its message line before the listing, and the "prog" in the listing comes from
  // argv[0].
  EXPECT_EXIT(options.flags.ParseOrExit(2, bad_argv),
              testing::ExitedWithCode(2),
              WholeText("flag provided but not defined: -x\n" + usage));
  // A help request writes the listing alone, but ends with status 2 just as an error does.
  EXPECT_EXIT(options.flags.ParseOrExit(2, help_argv),
              testing::ExitedWithCode(2), WholeText(usage));
}

TEST(FlagSet, ParseOrExitReturnsOnSuccess) {
  Options options;
  char program[] = "prog";
  char flag[] = "-port=9000";
  char* argv[] = {program, flag, nullptr};
  // One argument was parsed and the program name adds one, giving 2, which equals argc: nothing is
  // left over.
  EXPECT_EQ(options.flags.ParseOrExit(2, argv), 2);
  EXPECT_EQ(options.port, 9000);

  // The index is the argument vector's, program name included.
  char dashes[] = "--";
  char extra[] = "extra";
  char* extra_argv[] = {program, flag, dashes, extra, nullptr};
  // Without the program name "--" has index 1 and parsing resumes after it at 2; adding one gives
  // 3, the place of "extra".
  EXPECT_EQ(options.flags.ParseOrExit(4, extra_argv), 3);

  // No program name at all.
  char* empty_argv[] = {nullptr};
  // With argc 0 nothing is added for a program name. The port keeps its 9000, since parsing does
  // not put defaults back.
  EXPECT_EQ(options.flags.ParseOrExit(0, empty_argv), 0);
  EXPECT_EQ(options.port, 9000);
}

}  // namespace
