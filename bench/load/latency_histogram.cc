#include "bench/load/latency_histogram.h"

#include <algorithm>
#include <bit>
#include <cmath>

int LatencyHistogram::Bucket(int64_t ns) {
  uint64_t v = static_cast<uint64_t>(ns);
  if (v < 2 * kSub) return static_cast<int>(v);
  // v has its top bit at `top` (>= kSubBits + 1): keep the kSubBits bits
  // below it.
  int top = 63 - std::countl_zero(v);
  int shift = top - kSubBits;
  int64_t sub = static_cast<int64_t>(v >> shift) - kSub;  // 0..kSub-1
  return static_cast<int>((shift + 1) * kSub + sub);
}

int64_t LatencyHistogram::UpperEnd(int index) {
  if (index < 2 * kSub) return index;
  int shift = index / kSub - 1;
  uint64_t sub = static_cast<uint64_t>(index % kSub + kSub);
  uint64_t end = ((sub + 1) << shift) - 1;
  return static_cast<int64_t>(std::min<uint64_t>(end, INT64_MAX));
}

void LatencyHistogram::Add(int64_t ns) {
  if (ns < 0) ns = 0;
  ++counts_[Bucket(ns)];
  ++count_;
  max_ = std::max(max_, ns);
}

void LatencyHistogram::Merge(const LatencyHistogram& other) {
  for (int i = 0; i < kBuckets; ++i) counts_[i] += other.counts_[i];
  count_ += other.count_;
  max_ = std::max(max_, other.max_);
}

int64_t LatencyHistogram::Percentile(double fraction) const {
  if (count_ == 0) return 0;
  fraction = std::clamp(fraction, 0.0, 1.0);
  int64_t rank = std::max<int64_t>(
      1,
      static_cast<int64_t>(std::ceil(fraction * static_cast<double>(count_))));
  int64_t seen = 0;
  for (int i = 0; i < kBuckets; ++i) {
    seen += counts_[i];
    if (seen >= rank) return std::min(UpperEnd(i), max_);
  }
  return max_;
}
