#include "server/rules/address_floods.h"

#include "gtest/gtest.h"

namespace {

using Clock = AddressFloods::Clock;

TEST(AddressFloods, ConnectionsFromOneAddressShareOneBudget) {
  Clock::time_point now = Clock::now();
  AddressFloods floods(/*burst=*/10, /*rate=*/2, /*share=*/3);
  FloodBudget* a = floods.Join("10.0.0.1", now);
  FloodBudget* b = floods.Join("10.0.0.1", now);
  FloodBudget* other = floods.Join("10.0.0.2", now);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a, b);
  EXPECT_NE(a, other);
  // Three connections' burst in all, whoever spends it.
  a->Spend(20);
  EXPECT_TRUE(b->Allows(now));
  b->Spend(10);
  EXPECT_FALSE(a->Allows(now));
  EXPECT_TRUE(other->Allows(now));
  // Refilled at three connections' rate: one line in 1/6 s.
  EXPECT_EQ(a->ReadyAt() - now, std::chrono::microseconds(166667));
  // Kept while one of them stays, debt and all; forgotten after.
  floods.Leave("10.0.0.1");
  EXPECT_EQ(floods.Join("10.0.0.1", now), a);
  EXPECT_FALSE(a->Allows(now));
  floods.Leave("10.0.0.1");
  floods.Leave("10.0.0.1");
  EXPECT_EQ(floods.size(), 1u);
  floods.Leave("10.0.0.2");
  EXPECT_EQ(floods.size(), 0u);
  floods.Leave("10.0.0.9");  // never there: nothing happens
}

TEST(AddressFloods, NoneSharedWithoutAShareOrARate) {
  Clock::time_point now = Clock::now();
  EXPECT_EQ(AddressFloods(10, 2, 0).Join("10.0.0.1", now), nullptr);
  EXPECT_EQ(AddressFloods(10, 0, 3).Join("10.0.0.1", now), nullptr);
}

}  // namespace
