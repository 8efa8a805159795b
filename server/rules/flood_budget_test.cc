// The budget of requests against a stepped clock.

#include "server/rules/flood_budget.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace {

using Clock = FloodBudget::Clock;
using std::chrono::milliseconds;

// One request at a moment counted from the budget's start; times in a row never go backwards.
struct Step {
  int at_ms;
  int spend;  // lines taken, after asking whether one may go
};

struct Case {
  std::string what;
  int burst, rate;
  std::vector<Step> steps;
  std::string expected;  // per step: "y" allowed or "n"; then when ready
};

TEST(FloodBudget, Table) {
  // Debt is paid before anything is allowed. With a burst of 5 and 10 lines a second, spending 9
  // leaves -4, and one whole line is needed, so 5 lines or 500 ms must pass. A question at 350 ms
  // finds -0.5 and is refused, and the ready time is still 500: 1.5 lines missing are 150 ms more.
  const std::vector<Case> cases = {
      {"a burst goes at once",
       3,
       1,
       {{0, 1}, {0, 1}, {0, 1}},
       "yyy ready 1000"},
      {"past the burst, held back",
       3,
       1,
       {{0, 1}, {0, 1}, {0, 1}, {0, 0}},
       "yyyn ready 1000"},
      {"refilled at the rate",
       3,
       10,
       {{0, 3}, {99, 0}, {100, 1}, {100, 0}},
       "ynyn ready 200"},
      {"never more than the burst",
       2,
       10,
       {{0, 0}, {60000, 1}, {60000, 1}, {60000, 0}},
       "yyyn ready 60100"},
      {"a costly request runs into debt",
       5,
       10,
       {{0, 9}, {0, 0}, {350, 0}},
       "ynn ready 500"},
      {"debt paid, then one more",
       5,
       10,
       {{0, 9}, {499, 0}, {500, 1}, {500, 0}},
       "ynyn ready 600"},
      {"rate 0: no budget at all",
       1,
       0,
       {{0, 1000}, {0, 1000}, {0, 1}},
       "yyy ready 0"},
      {"a paste of 100 words within the default burst", 100, 20,
       std::vector<Step>(100, {0, 1}), std::string(100, 'y') + " ready 50"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The budget only uses differences between times, so any start will do, and no test has to
    // sleep.
    Clock::time_point t0{};
    FloodBudget budget(c.burst, c.rate, t0);
    std::string s;
    for (const Step& step : c.steps) {
      s += budget.Allows(t0 + milliseconds(step.at_ms)) ? "y" : "n";
      // Spent whatever the answer was, unlike a server that holds a refused request back, so steps
      // expected to give "n" spend 0.
      budget.Spend(step.spend);
    }
    // Rounds down to whole milliseconds; the rates in the table are chosen so that nothing is lost
    // by it.
    auto ready =
        std::chrono::duration_cast<milliseconds>(budget.ReadyAt() - t0);
    s += " ready " + std::to_string(ready.count());
    EXPECT_EQ(s, c.expected);
  }
}

TEST(FloodBudget, RequestsCostWhatTheyMakeTheServerDo) {
  struct Case {
    Request request;
    size_t listed;
    int64_t cost;
  };
  // Divisions round down, so the cost steps up exactly at 1024 bytes and at 100 users: 1023 bytes
  // cost 1, 1024 cost 2, and 65536 cost 1 + 64. The 5000 listed users beside other kinds show that
  // the count matters to kWho alone.
  const std::vector<Case> cases = {
      {{Request::kPublic, "", "hi"}, 5000, 1},
      {{Request::kPublic, "", std::string(1023, 'x')}, 0, 1},
      {{Request::kPublic, "", std::string(1024, 'x')}, 0, 2},
      {{Request::kPublic, "", std::string(65536, 'x')}, 0, 65},
      {{Request::kPrivate, "bob", "hi"}, 5000, 1},
      {{Request::kPrivate, "bob", std::string(4096, 'x')}, 0, 5},
      {{Request::kRename, "bob", ""}, 5000, 1},
      {{Request::kWho, "", ""}, 0, 1},
      {{Request::kWho, "", ""}, 99, 1},
      {{Request::kWho, "", ""}, 100, 2},
      {{Request::kWho, "", ""}, 500, 6},
  };
  for (const Case& c : cases) {
    // Names the failing row by its contents, with the kind as its number, since these cases carry
    // no description.
    SCOPED_TRACE(std::to_string(c.request.kind) + " of " +
                 std::to_string(c.request.text.size()) + " bytes, " +
                 std::to_string(c.listed) + " listed");
    EXPECT_EQ(RequestCost(c.request, c.listed), c.cost);
  }
}

}  // namespace
