#include "bench/load/attack_plan.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using Clock = AttackPlan::Clock;
using std::chrono::milliseconds;

constexpr int64_t kFull = AttackPlan::kQueue / AttackPlan::kLineBytes;

TEST(AttackPlan, FloodTopsUpTheQueueOnlyWhenItRunsLow) {
  AttackPlan plan = AttackPlan::Flood();
  EXPECT_EQ(plan.Wake(), Clock::time_point::max());
  struct Case {
    int64_t unsent;
    int64_t lines;
  };
  const std::vector<Case> cases = {
      {0, kFull},                               // empty: a whole queue
      {1000, (AttackPlan::kQueue - 1000) / 2},  // low: back up to full
      {AttackPlan::kQueue / 4 - 1, (AttackPlan::kQueue * 3 / 4 + 1) / 2},
      {AttackPlan::kQueue / 4, 0},  // a quarter left: enough for now
      {AttackPlan::kQueue, 0},
      {AttackPlan::kQueue * 2, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(plan.Next(Clock::now(), c.unsent), c.lines)
        << "unsent " << c.unsent;
  }
}

TEST(AttackPlan, BurstsOnScheduleAtMostOneWaiting) {
  const Clock::time_point t0 = Clock::time_point{} + std::chrono::hours(1);
  AttackPlan plan = AttackPlan::Burst(milliseconds(100), t0);
  struct Step {
    int ms;          // since t0
    int64_t unsent;  // bytes the attacker still holds
    int64_t lines;
    int wake_ms;  // the next burst due, since t0
    int64_t bursts, skipped;
  };
  const std::vector<Step> steps = {
      {-1, 0, 0, 0, 0, 0},       // not yet
      {0, 0, kFull, 100, 1, 0},  // the first, on time
      {50, 0, 0, 100, 1, 0},     // between bursts: nothing
      {100, 10, 0, 200, 1, 1},   // the last one still waiting: skipped
      {230, 0, kFull, 300, 2, 1},
      // Late by more than two periods: one burst, the missed ones skipped,
      // and the schedule kept.
      {570, 0, kFull, 600, 3, 3},
      {600, 0, kFull, 700, 4, 3},
  };
  for (const Step& s : steps) {
    EXPECT_EQ(plan.Next(t0 + milliseconds(s.ms), s.unsent), s.lines)
        << "at " << s.ms << " ms";
    EXPECT_EQ(plan.Wake(), t0 + milliseconds(s.wake_ms)) << "at " << s.ms;
    EXPECT_EQ(plan.bursts(), s.bursts) << "at " << s.ms;
    EXPECT_EQ(plan.skipped(), s.skipped) << "at " << s.ms;
  }
}

}  // namespace
