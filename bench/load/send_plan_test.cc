#include "bench/load/send_plan.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using Clock = SendPlan::Clock;
using std::chrono::milliseconds;

std::vector<int> Senders(const std::vector<SendPlan::Send>& sends) {
  std::vector<int> out;
  for (const auto& s : sends) out.push_back(s.sender);
  return out;
}

TEST(SendPlan, WindowOpensOnlyForWholeProbesDelivered) {
  const Clock::time_point t0{};
  // 2 senders, 3 receivers per probe, 2 probes outstanding each.
  SendPlan plan = SendPlan::Windowed(2, 3, 2);
  EXPECT_EQ(plan.Wake(), Clock::time_point::max());
  struct Step {
    int sender;  // -1: no delivery in this step
    int64_t delivered;
    std::vector<int> expected;
  };
  const std::vector<Step> steps = {
      {-1, 0, {0, 1, 0, 1}},  // the window filled evenly
      {-1, 0, {}},
      {0, 2, {}},   // two of three deliveries: not a whole probe yet
      {0, 1, {0}},  // now one
      {1, 6, {1, 1}},
      {0, 100, {0, 0}},  // more than sent (duplicates): at most the window
      {7, 1, {}},        // no such sender
  };
  for (size_t i = 0; i < steps.size(); ++i) {
    if (steps[i].sender != -1) {
      plan.Delivered(steps[i].sender, steps[i].delivered);
    }
    std::vector<SendPlan::Send> sends;
    plan.Next(t0, &sends);
    EXPECT_EQ(Senders(sends), steps[i].expected) << "step " << i;
  }
  EXPECT_EQ(plan.sent(), 9);
}

TEST(SendPlan, PacedSendsRoundRobinStampedWhenDue) {
  const Clock::time_point t0 = Clock::time_point{} + std::chrono::hours(1);
  SendPlan plan = SendPlan::Paced(3, 100, t0);  // one every 10 ms
  std::vector<SendPlan::Send> sends;
  plan.Next(t0 - milliseconds(1), &sends);
  EXPECT_TRUE(sends.empty());
  EXPECT_EQ(plan.Wake(), t0);
  plan.Next(t0, &sends);
  EXPECT_EQ(sends, (std::vector<SendPlan::Send>{{0, t0}}));
  sends.clear();
  // Late by 35 ms: what fell due meanwhile goes now, stamped when due.
  plan.Next(t0 + milliseconds(45), &sends);
  EXPECT_EQ(sends, (std::vector<SendPlan::Send>{{1, t0 + milliseconds(10)},
                                                {2, t0 + milliseconds(20)},
                                                {0, t0 + milliseconds(30)},
                                                {1, t0 + milliseconds(40)}}));
  EXPECT_EQ(plan.Wake(), t0 + milliseconds(50));
  // A whole hour later the schedule has not drifted.
  sends.clear();
  plan.Next(t0 + std::chrono::seconds(3600), &sends);
  EXPECT_EQ(plan.sent(), 360001);
  EXPECT_EQ(sends.back().due, t0 + std::chrono::seconds(3600));
}

}  // namespace
