#include "server/rules/pending_handshakes.h"

#include "gtest/gtest.h"

namespace {

TEST(PendingHandshakes, OwnRoomPerAddressAndTheOldestMakesWay) {
  PendingHandshakes pending({/*total=*/3, /*per_address=*/2});
  UserId out = 99;
  EXPECT_EQ(pending.Admit(1, "10.0.0.1", &out), PendingHandshakes::kAdmit);
  EXPECT_EQ(out, 0u);
  EXPECT_EQ(pending.Admit(2, "10.0.0.1", &out), PendingHandshakes::kAdmit);
  EXPECT_EQ(pending.Admit(3, "10.0.0.1", &out),
            PendingHandshakes::kTooManyFromAddress);
  EXPECT_EQ(pending.Admit(4, "10.0.0.2", &out), PendingHandshakes::kAdmit);
  EXPECT_EQ(out, 0u);
  // Full: the newcomer takes the oldest one's place, and its address's.
  EXPECT_EQ(pending.Admit(5, "10.0.0.3", &out), PendingHandshakes::kAdmit);
  EXPECT_EQ(out, 1u);
  EXPECT_EQ(pending.Admit(6, "10.0.0.1", &out), PendingHandshakes::kAdmit);
  EXPECT_EQ(out, 2u);
  EXPECT_EQ(pending.size(), 3u);
  // Finished or closed, it makes room; twice is harmless.
  pending.Done(4);
  pending.Done(4);
  pending.Done(42);
  EXPECT_EQ(pending.Admit(7, "10.0.0.4", &out), PendingHandshakes::kAdmit);
  EXPECT_EQ(out, 0u);
}

}  // namespace
