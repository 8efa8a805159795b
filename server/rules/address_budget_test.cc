// A budget per address, walked with a stepped clock.

#include "server/rules/address_budget.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace {

using std::chrono::seconds;
using Clock = AddressBudget::Clock;

TEST(AddressBudget, BurstThenOneEveryRefill) {
  struct Step {
    int at;  // seconds
    std::string key;
    bool taken;
  };
  // Three at once, one more every 10 s; each address on its own.
  const std::vector<Step> steps = {
      {0, "a", true},
      {0, "a", true},
      {0, "a", true},
      {0, "a", false},  // the burst is spent
      {0, "b", true},   // another address is not
      {5, "a", false},  // half a refill is not one
      {10, "a", true},
      {10, "a", false},
      {25, "a", true},
      // Idle long enough, the whole burst is back, and no more.
      {100, "a", true},
      {100, "a", true},
      {100, "a", true},
      {100, "a", false},
  };
  AddressBudget budget(3, seconds(10));
  Clock::time_point start{};
  for (const Step& s : steps) {
    EXPECT_EQ(budget.Take(s.key, start + seconds(s.at)), s.taken)
        << s.key << " at " << s.at << " s";
  }
}

TEST(AddressBudget, NoLimitKeepsNothing) {
  AddressBudget budget(0, seconds(10));
  for (int i = 0; i < 100; ++i) EXPECT_TRUE(budget.Take("a", Clock::now()));
  EXPECT_EQ(budget.size(), 0u);
}

TEST(AddressBudget, ForgetsAddressesWhoseBudgetIsFull) {
  // A scan from many addresses must not stay in the books for ever.
  AddressBudget budget(2, seconds(1));
  Clock::time_point t{};
  for (int i = 0; i < 1000; ++i) budget.Take(std::to_string(i), t);
  EXPECT_EQ(budget.size(), 1000u);
  // The books are swept whenever they have doubled: by the time they
  // hold 2,100 later addresses the first thousand must have gone.
  for (int i = 0; i < 2100; ++i) {
    budget.Take("late" + std::to_string(i), t + seconds(10));
  }
  EXPECT_LE(budget.size(), 2100u);
}

}  // namespace
