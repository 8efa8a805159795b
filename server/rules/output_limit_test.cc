// The output limits against a stepped clock.

#include "server/rules/output_limit.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace {

using Clock = OutputLimit::Clock;
using std::chrono::milliseconds;

struct Step {
  int at_ms;
  size_t waiting;
};

// A run of sizes given to one limit. `expected` holds a mark for each Check(), then a space and
// the deadline left at the end, in ms from the start, or "none".
struct Case {
  std::string what;
  std::vector<Step> steps;
  std::string expected;  // per step: "." ok, "H" hard, "S" soft; deadline
};

TEST(OutputLimit, Table) {
  OutputLimit::Limits limits;
  limits.hard = 1000;
  limits.soft = 100;
  limits.soft_time = milliseconds(30000);
  const std::vector<Case> cases = {
      {"under both", {{0, 0}, {10, 100}, {40000, 100}}, "... none"},
      {"over the hard limit at once", {{0, 1001}}, "H none"},
      {"at the hard limit is fine", {{0, 1000}}, ". 30000"},
      {"over the soft limit, not for long enough",
       {{0, 101}, {29999, 500}},
       ".. 30000"},
      {"over the soft limit for the whole time",
       {{0, 101}, {30000, 101}},
       ".S 30000"},
      {"falling below starts the time again",
       {{0, 101}, {20000, 100}, {25000, 101}, {50000, 101}, {55000, 101}},
       "....S 55000"},
      {"shrinking but still over does not",
       {{0, 900}, {10000, 500}, {30000, 200}},
       "..S 30000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh limit for each case, since over_since_ carries over from one Check() to the next.
    OutputLimit limit(limits);
    Clock::time_point t0{};
    std::string s;
    // In the case that falls below, 100 at 20000 is not above the soft limit and clears the time;
    // 101 at 25000 starts it anew. At 50000 only 25000 ms have passed, at 55000 the full 30000,
    // hence "S" and a deadline of 55000.
    for (const Step& step : c.steps) {
      // Indexed by the verdict, so the marks must keep the enum's order: kOk 0, kHard 1, kSoft 2.
      const char mark[] = {'.', 'H', 'S'};
      s += mark[limit.Check(step.waiting, t0 + milliseconds(step.at_ms))];
    }
    auto deadline = limit.Deadline();
    s += deadline
             ? " " + std::to_string(std::chrono::duration_cast<milliseconds>(
                                        *deadline - t0)
                                        .count())
             : " none";
    EXPECT_EQ(s, c.expected);
  }
  // Describe() reads only the limits and the verdict passed in, so no Check() has to come first.
  OutputLimit limit(limits);
  EXPECT_EQ(limit.Describe(OutputLimit::kHard), "over 1000 bytes waiting");
  EXPECT_EQ(limit.Describe(OutputLimit::kSoft),
            "over 100 bytes waiting for 30000 ms");
}

}  // namespace
