/*
 * Judges one connection's waiting bytes and keeps just one thing between calls, the time in
 * over_since_ when they passed the soft limit. Check() sets and clears it, and Deadline() adds the
 * soft time to it.
 */
#include "server/rules/output_limit.h"

OutputLimit::Verdict OutputLimit::Check(size_t waiting, Clock::time_point now) {
  // Returns before over_since_ is touched, so a jump above the hard limit neither starts nor
  // restarts the soft time.
  if (waiting > limits_.hard) return kHard;
  if (waiting <= limits_.soft) {
    over_since_.reset();
    return kOk;
  }
  if (!over_since_) over_since_ = now;
  return now - *over_since_ >= limits_.soft_time ? kSoft : kOk;
}

std::optional<OutputLimit::Clock::time_point> OutputLimit::Deadline() const {
  if (!over_since_) return std::nullopt;
  return *over_since_ + limits_.soft_time;
}

std::string OutputLimit::Describe(Verdict verdict) const {
  switch (verdict) {
    case kHard:
      return "over " + std::to_string(limits_.hard) + " bytes waiting";
    case kSoft: {
      auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
          limits_.soft_time);
      return "over " + std::to_string(limits_.soft) + " bytes waiting for " +
             std::to_string(ms.count()) + " ms";
    }
    case kOk:
      break;
  }
  return "";
}
