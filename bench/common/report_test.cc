// The statistics of the benchmarks, whose mistakes would quietly skew
// figures.

#include "bench/common/report.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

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
  EXPECT_DOUBLE_EQ(MedianRatio({1, 1}, {0, 2}), 0.5);
}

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
