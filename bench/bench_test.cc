// The parts of the harness whose mistakes would quietly skew figures:
// reading /proc, and the statistics.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bench/proc_stats.h"
#include "bench/report.h"

namespace {

// The backslash is escaped too, so that a printed \x09 can only mean a tab and never four literal
// characters. Bytes are read as unsigned, or those from 0x80 up would turn negative.
std::string Escaped(std::string_view bytes) {
  std::string out;
  for (unsigned char c : bytes) {
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      out += static_cast<char>(c);
    } else {
      out += Format("\\x%02x", c);
    }
  }
  return out;
}

struct ParseCase {
  std::string text;
  int64_t expected;  // -1: must fail
};

// A failed ASSERT_TRUE returns from this helper alone: the value of a failed parse is not
// compared, and the caller goes on to its next row.
void ExpectParsed(const ParseCase& row, const Status& status, int64_t value) {
  if (row.expected < 0) {
    EXPECT_FALSE(status.ok()) << "accepted \"" << Escaped(row.text) << "\"";
    return;
  }
  ASSERT_TRUE(status.ok()) << status.message() << " for \"" << Escaped(row.text)
                           << "\"";
  EXPECT_EQ(value, row.expected) << "for \"" << Escaped(row.text) << "\"";
}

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
    // A parser that reported success without storing anything would leave -1, which no row that
    // must succeed expects.
    int64_t ticks = -1;
    Status s = ParseCpuTicks(row.text, &ticks);
    ExpectParsed(row, s, ticks);
  }
}

// Blanks and tabs before the number are skipped and a unit after it is ignored: "VmHWM:\t    1784
// kB" gives 1784.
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
    ExpectParsed({name, expected}, s, value);
  }
}

// An even count takes the mean of the middle two, so 4, 1, 3, 2 gives 2.5. The spread is largest
// minus smallest over the median: (5 - 1) / 3 in the third row.
TEST(Report, MediansAndRatios) {
  struct Row {
    std::vector<double> values;
    double median, spread;
  };
  const std::vector<Row> rows = {
      {{}, 0, 0},
      {{3}, 3, 0},
      {{5, 1, 3}, 3, 4.0 / 3},
      {{4, 1, 3, 2}, 2.5, 3 / 2.5},
  };
  for (const Row& row : rows) {
    EXPECT_DOUBLE_EQ(Median(row.values), row.median) << row.values.size();
    EXPECT_DOUBLE_EQ(Spread(row.values), row.spread) << row.values.size();
  }
  // Pairs are taken run by run: a slow repetition slows both sides.
  EXPECT_DOUBLE_EQ(MedianRatio({2, 20, 6}, {1, 10, 2}), 2);
  // The pair with a zero divisor is left out, so 1 / 2 is the only ratio.
  EXPECT_DOUBLE_EQ(MedianRatio({1, 1}, {0, 2}), 0.5);
}

// The Chinese name is 4 characters but 8 bytes. Padded by characters it takes 3 blanks to reach
// the 7 of "program".
TEST(Report, TableAlignsByCharactersNotBytes) {
  Table table({"program", "ms"});
  table.Add({"0.退出", "1.5"});
  table.Add({"cat", "12.25"});
  EXPECT_EQ(table.Render(),
            "program     ms\n"
            "0.退出       1.5\n"
            "cat      12.25\n");
}

}  // namespace
