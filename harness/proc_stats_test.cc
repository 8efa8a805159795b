// Reading /proc, whose mistakes would quietly skew figures.

#include "harness/proc_stats.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testsupport/escape.h"

namespace {

// One row of input and the number it should give. Any negative expected value marks a row that
// must be refused, since ticks and field values in these tables are never negative.
struct ParseCase {
  std::string text;
  int64_t expected;  // -1: must fail
};

// Checks one row for the tests of ParseCpuTicks and ParseField. For a row that must fail only the
// status counts; value is not looked at.
void ExpectParsed(const ParseCase& row, const Status& status, int64_t value) {
  if (row.expected < 0) {
    EXPECT_FALSE(status.ok()) << "accepted \"" << Escape(row.text) << "\"";
    return;
  }
  // A fatal assertion leaves just this helper, so value is not compared after a failure and the
  // caller's loop goes on to the next row.
  ASSERT_TRUE(status.ok()) << status.message() << " for \"" << Escape(row.text)
                           << "\"";
  EXPECT_EQ(value, row.expected) << "for \"" << Escape(row.text) << "\"";
}

// With the state letter as field 3, utime and stime are fields 14 and 15, so the first row gives 7
// + 5 = 12. Counting has to start after the last ")", or the names "a) b (c" and ")" would shift
// the fields.
TEST(ProcStats, CpuTicksAreUtimePlusStime) {
  const std::vector<ParseCase> cases = {
      {"4242 (cat) S 1 4242 4242 0 -1 4194304 101 0 0 0 7 5 0 0 20 0 1 0\n",
       12},
      // A command name may hold blanks and parentheses.
      {"9 (a) b (c) R 1 9 9 0 -1 0 0 0 0 0 30 12 0 0 20 0 2 0\n", 42},
      {"9 ()) R 1 9 9 0 -1 0 0 0 0 0 1 2 0 0\n", 3},
      {"9 (short) S 1 9 9 0\n", -1},
      {"9 (bad) S 1 9 9 0 -1 0 0 0 0 0 x 2 0 0\n", -1},
      {"no name at all", -1},
  };
  for (const ParseCase& row : cases) {
    // Starting at -1 exposes a parser that reports success without storing a result.
    int64_t ticks = -1;
    Status s = ParseCpuTicks(row.text, &ticks);
    ExpectParsed(row, s, ticks);
  }
}

TEST(ProcStats, FieldIsTheNumberAfterItsName) {
  const std::string status =
      "Name:\tchat-client\nVmPeak:\t   10 kB\nVmHWM:\t    1784 kB\n"
      "VmRSS:\t1700 kB\nwchar: 1073741824\nrchar:\n";
  const std::vector<std::pair<std::string, int64_t>> cases = {
      {"VmHWM", 1784},       {"VmRSS", 1700},
      {"wchar", 1073741824}, {"Vm", -1},  // a prefix of a name is not the name
      {"rchar", -1},                      // no number
      {"VmSwap", -1},                     // absent
  };
  for (const auto& [name, expected] : cases) {
    int64_t value = -1;
    Status s = ParseField(status, name, &value);
    // The name stands in for the row's text, so a failure message shows the field asked for and
    // not the whole status text.
    ExpectParsed({name, expected}, s, value);
  }
}

// An expected state of 0 marks text that must be refused: cut off before the letter, or without a
// parenthesized name.
TEST(ProcStats, StateFollowsTheCommandName) {
  const std::vector<std::pair<std::string, char>> cases = {
      {"4242 (cat) S 1 4242", 'S'},
      {"9 (a) T (b) R 1 9", 'R'},  // the name's own ") T" is not the state
      {"9 (stopped) T 1", 'T'},
      {"9 (cut) ", 0},
      {"9 (cut)", 0},
      {"no name", 0},
  };
  for (const auto& [text, expected] : cases) {
    char state = 0;
    Status s = ParseState(text, &state);
    EXPECT_EQ(s.ok(), expected != 0) << "for \"" << Escape(text) << "\"";
    if (s.ok()) {
      EXPECT_EQ(state, expected) << "for \"" << Escape(text) << "\"";
    }
  }
}

// Of the four rows, the first and third count; the header must not be taken for a socket either.
// Ports are hexadecimal: 1F90 is 8080 and 07E8 is 2024. Addresses stay as the table's text.
TEST(ProcStats, ListenersAreTheSocketsInState0A) {
  const std::string table =
      "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when "
      "retrnsmt   uid  timeout inode\n"
      "   0: 0100007F:1F90 00000000:0000 0A 00000000:00000000 00:00000000 "
      "00000000     0        0 685294 1 0000000006139a77 100 0 0 10 0\n"
      // Connected, not listening.
      "   1: 0100007F:B6BD 0100007F:1F90 01 00000000:00000000 00:00000000 "
      "00000000     0        0 700527 1 0000000070ef4964 100 0 0 10 0\n"
      "   2: 00000000000000000000000001000000:07E8 "
      "00000000000000000000000000000000:0000 0A 00000000:00000000 "
      "00:00000000 00000000     0        0 7219 1 00000000805f2b59\n"
      // Cut short: no inode.
      "   3: 0100007F:A003 00000000:0000 0A 00000000:00000000";
  std::vector<TcpListener> got = ParseTcpListeners(table);
  // Fatal, because the lines below index got[0] and got[1].
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].address, "0100007F");
  EXPECT_EQ(got[0].port, 0x1F90);
  EXPECT_EQ(got[0].inode, "685294");
  EXPECT_EQ(got[1].address, "00000000000000000000000001000000");
  EXPECT_EQ(got[1].port, 0x07E8);
  EXPECT_EQ(got[1].inode, "7219");
  EXPECT_TRUE(ParseTcpListeners("").empty());
}

}  // namespace
