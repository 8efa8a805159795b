// Durations as an operator writes them.

#include "server/control/duration.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace {

TEST(Duration, Parse) {
  struct Case {
    std::string text;
    long long seconds;  // -1: refused
  };
  // The accepted and refused cases meet at the limit: 3660d is exactly 316224000 seconds, and
  // 3661d is one day more.
  const std::vector<Case> cases = {
      {"30m", 1800},
      {"12h", 43200},
      {"7d", 604800},
      {"45s", 45},
      {"1s", 1},
      {"007m", 420},
      {"3660d", 3660 * 86400LL},
      {"3661d", -1},                  // past ten years
      {"99999999999999999999d", -1},  // no overflow on the way
      {"0m", -1},
      {"m", -1},
      {"30", -1},
      {"30w", -1},
      {"30M", -1},
      {"-5m", -1},
      {"+5m", -1},
      {"1.5h", -1},
      {"5 m", -1},
      {"", -1},
      {"1h30m", -1},
  };
  for (const Case& c : cases) {
    auto got = ParseDuration(c.text);
    // -1 can stand for a refusal because ParseDuration takes no sign, so no accepted text yields a
    // negative count.
    long long seconds = got ? got->count() : -1;
    EXPECT_EQ(seconds, c.seconds) << "\"" << c.text << "\"";
  }
}

TEST(Duration, TextReadsBack) {
  struct Case {
    long long seconds;
    std::string text;
  };
  // 90, 5400 and 90000 each exceed a larger unit without being a multiple of it, so the smaller
  // unit must be kept: 90000 is 25 hours, not a whole number of days.
  const std::vector<Case> cases = {
      {45, "45s"},  {60, "1m"},    {90, "90s"},    {5400, "90m"},
      {3600, "1h"}, {86400, "1d"}, {90000, "25h"}, {604800, "7d"},
  };
  for (const Case& c : cases) {
    std::string text = DurationText(std::chrono::seconds(c.seconds));
    EXPECT_EQ(text, c.text) << c.seconds;
    EXPECT_EQ(ParseDuration(text)->count(), c.seconds) << text;
  }
}

}  // namespace
