/*
 * Turns each lost connection or failed try into the time of the next one, from a single delay kept
 * between calls.
 */
#include "client/reconnect_plan.h"

#include <algorithm>

ReconnectPlan::Clock::time_point ReconnectPlan::Lost(Clock::time_point now,
                                                     double jitter) {
  if (now - connected_at_ >= kStable) delay_ = kFirstDelay;
  return Next(now, jitter);
}

ReconnectPlan::Clock::time_point ReconnectPlan::Failed(Clock::time_point now,
                                                       double jitter) {
  return Next(now, jitter);
}

ReconnectPlan::Clock::time_point ReconnectPlan::Next(Clock::time_point now,
                                                     double jitter) {
  jitter = std::clamp(jitter, -1.0, 1.0);
  // At a 2000 ms delay, jitter -1 gives -400, so the wait is 1600 ms.
  const auto moved = std::chrono::milliseconds(static_cast<long long>(
      static_cast<double>(delay_.count()) * kJitterPercent / 100 * jitter));
  const Clock::time_point at = now + delay_ + moved;
  // Doubled only after `at` is fixed, and from the unjittered delay.
  delay_ = std::min(delay_ * 2, kLongestDelay);
  return at;
}
