// When memory is trimmed, against a stepped clock.

#include "server/rules/trim_rule.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace {

using Clock = TrimRule::Clock;
using std::chrono::milliseconds;

// Checks when the trim rule fires by replaying scripted connection counts and closes at made-up
// times, so no test sleeps. Each table row is a list of steps that Replay() feeds to a fresh rule,
// turning its answers into one string to compare. Times count from the row's start, while closes
// count from the step before.
struct Step {
  int at_ms;
  size_t connections;
  size_t closed = 0;  // since the step before
};

// The name in `what` reaches the failure message through SCOPED_TRACE, which tells rows apart.
struct Case {
  std::string what;
  std::vector<Step> steps;
  std::string expected;  // per step: "T" trim, "." not; then Next() in ms
};

// Closes go in before After() asks, at the same instant: in the endless flood, those at 4800 must
// put off a settle otherwise due at 900.
std::string Replay(const std::vector<Step>& steps) {
  TrimRule::Limits limits;
  limits.min_change = 100;
  limits.settle = milliseconds(500);
  limits.most = milliseconds(5000);
  TrimRule rule(limits);
  const Clock::time_point start{};
  std::string seen;
  for (const Step& s : steps) {
    Clock::time_point now = start + milliseconds(s.at_ms);
    for (size_t i = 0; i < s.closed; ++i) rule.Closed(now);
    seen += rule.After(s.connections, now) ? "T" : ".";
  }
  std::optional<Clock::time_point> next = rule.Next();
  seen +=
      next ? " " + std::to_string((*next - start) / milliseconds(1)) : " none";
  return seen;
}

// Limits meet at their edges: 60 + 39 closes stay one short of 100, and a change at 400 settles at
// 400 + 500 = 900. Steady change from 0 still trims at 5000.
TEST(TrimRule, Table) {
  const std::vector<Case> cases = {
      {"a few come and go", {{0, 10}, {1000, 50}, {9000, 20}}, "... none"},
      {"a storm of joins, then quiet",
       {{0, 60}, {100, 150}, {200, 300}, {699, 300}, {700, 300}},
       "....T none"},
      {"the count moving on defers it", {{0, 200}, {400, 210}}, ".. 900"},
      {"a storm that never settles still ends in one",
       {{0, 200}, {400, 210}, {800, 220}, {4999, 230}, {5000, 240}},
       "....T none"},
      {"a mass leave after the trim of the joins",
       {{0, 300}, {500, 300}, {600, 5}, {1100, 5}},
       ".T.T none"},
      {"a crowd gone before it settled is given back all the same",
       {{0, 200}, {100, 0}, {600, 0}},
       "..T none"},
      {"small comings and goings add up",
       {{0, 40}, {1000, 0}, {2000, 40}, {2100, 20}, {2600, 20}},
       "....T none"},
      {"a flood renewed at a steady count, then quiet",
       {{0, 50, 60}, {100, 50, 60}, {599, 50}, {600, 50}},
       "...T none"},
      {"too few closed", {{0, 50, 60}, {5000, 50, 39}}, ".. none"},
      {"a flood that never stops still ends in one",
       {{0, 50, 60}, {400, 50, 60}, {4800, 50, 60}, {5400, 50, 60}},
       "...T none"},
      {"closes keep the settle waiting",
       {{0, 50, 120}, {400, 50, 1}, {800, 50}},
       "... 900"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Replay(c.steps), c.expected);
  }
}

}  // namespace
