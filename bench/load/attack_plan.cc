#include "bench/load/attack_plan.h"

AttackPlan AttackPlan::Flood() { return AttackPlan(); }

AttackPlan AttackPlan::Burst(Clock::duration every, Clock::time_point start) {
  AttackPlan plan;
  plan.burst_ = true;
  plan.every_ = every.count() > 0 ? every : Clock::duration(1);
  plan.start_ = start;
  return plan;
}

int64_t AttackPlan::Next(Clock::time_point now, int64_t unsent) {
  if (!burst_) {
    if (unsent >= kQueue / 4) return 0;
    return (kQueue - unsent) / kLineBytes;
  }
  if (now < Wake()) return 0;
  // Due times counted from the start, so that a late loop never drifts;
  // those missed while late fold into this one.
  const int64_t due_now = (now - start_) / every_ + 1;
  skipped_ += due_now - next_ - 1;
  next_ = due_now;
  if (unsent > 0) {
    ++skipped_;
    return 0;
  }
  ++bursts_;
  return kQueue / kLineBytes;
}

AttackPlan::Clock::time_point AttackPlan::Wake() const {
  if (!burst_) return Clock::time_point::max();
  return start_ + every_ * next_;
}
