#include "bench/load/latency_histogram.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

TEST(LatencyHistogram, SmallValuesAreExact) {
  LatencyHistogram h;
  EXPECT_EQ(h.Percentile(0.5), 0) << "empty";
  for (int64_t v = 100; v >= 1; --v) h.Add(v);  // order must not matter
  struct Row {
    double fraction;
    int64_t expected;
  };
  const std::vector<Row> rows = {
      {0, 1}, {0.01, 1}, {0.5, 50}, {0.505, 51}, {0.99, 99}, {1, 100},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(h.Percentile(row.fraction), row.expected) << row.fraction;
  }
  EXPECT_EQ(h.count(), 100);
  EXPECT_EQ(h.max(), 100);
}

TEST(LatencyHistogram, LargeValuesAreNeverUnderstated) {
  // Across bucket edges and powers of two, up to the largest value.
  const std::vector<int64_t> values = {
      127, 128, 129,       130,           191,           192,      255,
      256, 257, 1'000'000, 5'000'000'000, INT64_MAX / 3, INT64_MAX};
  for (int64_t v : values) {
    LatencyHistogram h;
    h.Add(v);
    h.Add(0);  // so that the median is v's bucket end, not max()
    h.Add(v);
    int64_t p = h.Percentile(0.5);
    EXPECT_GE(p, v) << v;
    EXPECT_LE(static_cast<double>(p - v), static_cast<double>(v) / 64) << v;
  }
}

TEST(LatencyHistogram, MergeCountsBoth) {
  LatencyHistogram a, b, both;
  for (int64_t v = 0; v < 5000; ++v) {
    (v % 3 ? a : b).Add(v * 997);
    both.Add(v * 997);
  }
  b.Add(-5);  // counts as 0
  both.Add(0);
  a.Merge(b);
  EXPECT_EQ(a.count(), both.count());
  EXPECT_EQ(a.max(), both.max());
  for (double f : {0.0, 0.25, 0.5, 0.9, 0.99, 0.999, 1.0}) {
    EXPECT_EQ(a.Percentile(f), both.Percentile(f)) << f;
  }
}

}  // namespace
