#ifndef CHAT_BENCH_LOAD_LATENCY_HISTOGRAM_H_
#define CHAT_BENCH_LOAD_LATENCY_HISTOGRAM_H_

#include <array>
#include <cstdint>

/// Latencies in nanoseconds, counted in buckets rather than kept one by
/// one, so that millions of deliveries cost a few kilobytes. Values below
/// 128 are exact; above, each power of two is cut into 64 buckets, so a
/// percentile is at most 1/64 (1.6%) above the true value, never below.
class LatencyHistogram {
 public:
  /// Counts one value; a negative one (clocks never run back, but a
  /// caller's arithmetic might) counts as 0.
  void Add(int64_t ns);

  /// Adds every count of `other`.
  void Merge(const LatencyHistogram& other);

  /// How many values were added.
  int64_t count() const { return count_; }

  /// The largest value added, exactly; 0 when empty.
  int64_t max() const { return max_; }

  /// The nearest-rank percentile for `fraction` in [0, 1] (0.99 for p99):
  /// the upper end of the bucket that holds the ceil(fraction * count)-th
  /// smallest value, at most max(). 0 when empty.
  int64_t Percentile(double fraction) const;

 private:
  static constexpr int kSubBits = 6;
  static constexpr int64_t kSub = int64_t{1} << kSubBits;
  // Exact buckets 0..2*kSub-1, then kSub per power of two up to 2^63.
  static constexpr int kBuckets = (64 - kSubBits) * kSub;

  static int Bucket(int64_t ns);
  /// The largest value that falls into bucket `index`.
  static int64_t UpperEnd(int index);

  std::array<int64_t, kBuckets> counts_{};
  int64_t count_ = 0;
  int64_t max_ = 0;
};

#endif  // CHAT_BENCH_LOAD_LATENCY_HISTOGRAM_H_
