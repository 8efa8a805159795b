/*
 * Replays scripted events through a fresh plan and checks the exact time of each next try. The
 * times are made up, so no test sleeps or reads a clock. The plan keeps its delay from one event
 * to the next, so each expected time depends on the rows above it.
 */
#include "client/reconnect_plan.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace {

using namespace std::chrono_literals;
using Clock = ReconnectPlan::Clock;

// One event, at a time in milliseconds from the start, and the try it
// leads to.
struct Event {
  enum Kind { kConnected, kLost, kFailed } kind;
  long long at_ms;
  double jitter = 0;
  long long next_ms = 0;  // for kLost and kFailed: when to try next
};

void Walk(const std::string& name, const std::vector<Event>& events) {
  SCOPED_TRACE(name);
  const Clock::time_point start{};
  ReconnectPlan plan;
  for (size_t i = 0; i < events.size(); ++i) {
    const Event& e = events[i];
    SCOPED_TRACE("event " + std::to_string(i));
    Clock::time_point now = start + std::chrono::milliseconds(e.at_ms);
    Clock::time_point next{};
    switch (e.kind) {
      case Event::kConnected:
        plan.Connected(now);
        // Goes on to the next event, past the check below: a connection yields no time to compare.
        continue;
      case Event::kLost:
        next = plan.Lost(now, e.jitter);
        break;
      case Event::kFailed:
        next = plan.Failed(now, e.jitter);
        break;
    }
    EXPECT_EQ(
        std::chrono::duration_cast<std::chrono::milliseconds>(next - start)
            .count(),
        e.next_ms);
  }
}

// Each failure comes just when its try was due, so the gaps read 1, 2, 4, 8 and 16 s, then 30 s
// where doubling would give 32.
TEST(ReconnectPlan, DoublesFromOneSecondUpToThirty) {
  Walk("failed tries", {{Event::kConnected, 0},
                        {Event::kLost, 60000, 0, 61000},
                        {Event::kFailed, 61000, 0, 63000},
                        {Event::kFailed, 63000, 0, 67000},
                        {Event::kFailed, 67000, 0, 75000},
                        {Event::kFailed, 75000, 0, 91000},
                        {Event::kFailed, 91000, 0, 121000},
                        {Event::kFailed, 121000, 0, 151000},
                        {Event::kFailed, 151000, 0, 181000}});
}

// The delays underneath stay 1, 2, 4 and 8 s: jitter moves a single wait and is not carried into
// the next doubling.
TEST(ReconnectPlan, JitterMovesEachDelayByUpToAFifth) {
  Walk("jitter", {{Event::kConnected, 0},
                  {Event::kLost, 60000, 1, 61200},
                  {Event::kFailed, 61200, -1, 61200 + 1600},
                  {Event::kFailed, 70000, 0.5, 70000 + 4400},
                  // Beyond its range, jitter counts as its bound.
                  {Event::kFailed, 80000, -7, 80000 + 6400}});
}

// Connecting alone leaves the delay as it was; Lost decides, once it can tell how long the
// connection stood.
TEST(ReconnectPlan, StartsAfreshOnlyAfterAConnectionStood30s) {
  Walk("short-lived connections keep the long delays",
       {{Event::kConnected, 0},
        {Event::kLost, 40000, 0, 41000},
        {Event::kFailed, 41000, 0, 43000},
        {Event::kFailed, 43000, 0, 47000},
        {Event::kConnected, 47000},
        // Stood 29.999 s: the next delay goes on doubling.
        {Event::kLost, 76999, 0, 76999 + 8000},
        {Event::kConnected, 85000},
        // Stood 30 s: back to 1 s.
        {Event::kLost, 115000, 0, 116000},
        {Event::kFailed, 116000, 0, 118000}});
}

// Nothing is reset after 100 ms: the delay simply still has its initial value.
TEST(ReconnectPlan, ABriefFirstConnectionWaitsOneSecond) {
  Walk("lost at once", {{Event::kConnected, 5000},
                        {Event::kLost, 5100, 0, 6100},
                        {Event::kFailed, 6100, 0, 8100}});
}

}  // namespace
