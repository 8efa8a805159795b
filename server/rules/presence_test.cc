// What is announced one by one and what is summed up, with a stepped
// clock.

#include "server/rules/presence.h"

#include <optional>
#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace {

using std::chrono::seconds;
using Clock = Presence::Clock;

// One event and what Presence must answer to it. The builders below fill the fields by position,
// so a change of order here must be followed there.
struct Step {
  enum Op {
    kJoin,
    kLeave,
    kTick,
    kJoinElsewhere,
    kLeaveElsewhere,
    kRenameElsewhere
  } op;
  // Check() reads this only for a kTick step; to Presence the other steps happen at the time of
  // the last tick, whatever stands here.
  int at;         // seconds; for kJoin and kLeave, after the tick at that time
  UserId id = 0;  // elsewhere: the name is the key
  std::string key;   // kJoin, kJoinElsewhere, kLeaveElsewhere
  size_t users = 0;  // kJoin, kLeave
  // What the call for an arrival or a departure must return; a tick or a rename does not look at
  // it.
  bool announced = false;
  std::optional<Presence::Summary> summary = std::nullopt;  // kTick
  std::string name = "";                                    // kRenameElsewhere
};

Step Join(int at, UserId id, std::string key, size_t users, bool announced) {
  return {Step::kJoin, at, id, key, users, announced};
}
// Left() takes no key: Presence remembers by id whose arrival went unannounced for want of budget.
Step Leave(int at, UserId id, size_t users, bool announced) {
  return {Step::kLeave, at, id, "", users, announced};
}
// A user of another server, named after its address.
Step JoinElsewhere(int at, std::string name, size_t users, bool announced) {
  return {Step::kJoinElsewhere, at, 0, name, users, announced};
}
// The whole name travels in `key`, as for an arrival, but here Check() passes it on uncut, since a
// departure is looked up by name and charges no address.
Step LeaveElsewhere(int at, std::string name, size_t users, bool announced) {
  return {Step::kLeaveElsewhere, at, 0, name, users, announced};
}
// Renamed from `key` to `name`.
Step RenameElsewhere(int at, std::string key, std::string name) {
  // `name` comes after `summary` in Step, so it is set on its own rather than by position.
  Step s{Step::kRenameElsewhere, at, 0, key, 0, false};
  s.name = name;
  return s;
}
// Expects no summary unless given one, so a bare Tick(n) moves the clock and also checks that
// nothing comes due.
Step Tick(int at, std::optional<Presence::Summary> summary = std::nullopt) {
  return {Step::kTick, at, 0, "", 0, false, summary};
}

struct Case {
  std::string what;
  std::vector<Step> steps;
};

// Plays the steps in order on one Presence, so the budgets, the unannounced users and the counts
// gathered carry over from step to step.
void Check(const Case& c) {
  SCOPED_TRACE(c.what);
  // Above 3 users, a summary 5 s after the first event gathered; two
  // arrivals per address, one more every 60 s.
  Clock::time_point start{};
  Presence presence({3, seconds(5), 2, seconds(60)}, start);
  for (size_t i = 0; i < c.steps.size(); ++i) {
    const Step& s = c.steps[i];
    // Nested inside the case's trace, so a failure names both the case and the step.
    SCOPED_TRACE("step " + std::to_string(i));
    switch (s.op) {
      case Step::kJoin:
        EXPECT_EQ(presence.Joined(s.id, s.key, s.users), s.announced);
        break;
      case Step::kLeave:
        EXPECT_EQ(presence.Left(s.id, s.users), s.announced);
        break;
      case Step::kJoinElsewhere: {
        // The address is what stands before the colon: "e:1" and "e:2" both pay from "e", while
        // the full name still tells the two users apart. Without a colon, find() gives npos and
        // the whole name is the key.
        std::string key = s.key.substr(0, s.key.find(':'));
        EXPECT_EQ(presence.JoinedElsewhere(s.key, key, s.users), s.announced);
        break;
      }
      case Step::kLeaveElsewhere:
        EXPECT_EQ(presence.LeftElsewhere(s.key, s.users), s.announced);
        break;
      case Step::kRenameElsewhere:
        presence.RenamedElsewhere(s.key, s.name);
        break;
      case Step::kTick: {
        std::optional<Presence::Summary> got =
            presence.Tick(start + seconds(s.at));
        // A mismatch has to leave Check() here, since the lines below would otherwise read a
        // summary that the step does not have.
        ASSERT_EQ(got.has_value(), s.summary.has_value());
        if (got) {
          EXPECT_EQ(got->joined, s.summary->joined);
          EXPECT_EQ(got->left, s.summary->left);
        }
        break;
      }
    }
  }
}

// The interval runs from the first event gathered, and later ones do not move it. In the third
// case the arrival at 0 makes the summary due at 5; the one at 3 only joins it, giving {2, 0}. The
// arrival at 5 then opens the next interval, which ends at 10.
TEST(Presence, Table) {
  // In the case of the address that keeps coming, "a" spends its two announcements at 0, so user 3
  // is counted both coming and going: {1, 1}. At 61 one announcement is back: user 5 is heard and
  // 6 is not, which leaves {1, 0} for the tick at 70. In the last case users 1 and 2 spend the
  // budget of "e", so "e:3" arrives unheard; the rename must carry that over to "x", or its
  // departure would be announced.
  const std::vector<Case> cases = {
      {"a small room hears each one",
       {Tick(0), Join(0, 1, "a", 1, true), Join(0, 2, "b", 2, true),
        Leave(0, 1, 2, true), Join(0, 3, "c", 2, true),
        Join(0, 4, "d", 3, true), Tick(10), Tick(100)}},
      {"above the limit, gathered and summed up once 5 s on",
       {Tick(0), Join(0, 1, "a", 3, true), Join(0, 2, "b", 4, false),
        Join(1, 3, "c", 5, false), Leave(1, 1, 5, false), Tick(1), Tick(4),
        Tick(5, Presence::Summary{2, 1}), Tick(6), Tick(100)}},
      {"at most one summary per interval, whatever keeps coming",
       {Tick(0), Join(0, 1, "a", 10, false), Tick(3),
        Join(3, 2, "b", 11, false), Tick(5, Presence::Summary{2, 0}),
        Join(5, 3, "c", 12, false), Tick(6), Join(6, 4, "d", 13, false),
        Tick(9), Tick(10, Presence::Summary{2, 0})}},
      {"the limit is the room's size at the event: a leave from 4 is "
       "gathered, one from 3 is not",
       {Tick(0), Join(0, 1, "a", 3, true), Leave(0, 1, 4, false),
        Join(0, 2, "b", 3, true), Leave(0, 2, 3, true),
        Tick(5, Presence::Summary{0, 1})}},
      {"an address that keeps coming is summed up once its budget is "
       "spent, with its departures",
       {Tick(0), Join(0, 1, "a", 1, true), Leave(0, 1, 1, true),
        Join(0, 2, "a", 1, true), Leave(0, 2, 1, true),
        Join(0, 3, "a", 1, false), Leave(0, 3, 1, false),
        Join(0, 4, "b", 1, true),  // another address is heard
        Tick(5, Presence::Summary{1, 1}),
        // A minute later it has one arrival again.
        Tick(61), Join(61, 5, "a", 2, true), Join(61, 6, "a", 3, false),
        Leave(61, 5, 3, true), Tick(70, Presence::Summary{1, 0})}},
      {"a big room does not spend an address's budget",
       {Tick(0), Join(0, 1, "a", 9, false), Join(0, 2, "a", 9, false),
        Join(0, 3, "a", 9, false), Tick(5, Presence::Summary{3, 0}),
        Join(5, 4, "a", 1, true), Join(5, 5, "a", 2, true),
        Join(5, 6, "a", 3, false), Tick(10, Presence::Summary{1, 0})}},
      {"one who came into a big room is heard leaving a small one",
       {Tick(0), Join(0, 1, "a", 9, false), Leave(1, 1, 2, true),
        Tick(5, Presence::Summary{1, 0})}},
      {"users of other servers count against the room's limit",
       {Tick(0), Join(0, 1, "a", 1, true), JoinElsewhere(0, "b:1", 2, true),
        JoinElsewhere(0, "c:1", 3, true), JoinElsewhere(0, "d:1", 4, false),
        LeaveElsewhere(0, "d:1", 4, false), LeaveElsewhere(0, "c:1", 3, true),
        Tick(5, Presence::Summary{1, 1})}},
      {"an address coming and going on another server pays here too, "
       "with the address of a user here",
       {Tick(0), Join(0, 1, "e", 1, true), JoinElsewhere(0, "e:1", 2, true),
        JoinElsewhere(0, "e:2", 3, false), LeaveElsewhere(0, "e:2", 3, false),
        LeaveElsewhere(0, "e:1", 2, true), Tick(5, Presence::Summary{1, 1})}},
      {"one not announced on arrival is not on departure either, renamed",
       {Tick(0), Join(0, 1, "e", 1, true), Join(0, 2, "e", 2, true),
        JoinElsewhere(0, "e:3", 3, false), RenameElsewhere(0, "e:3", "x"),
        LeaveElsewhere(0, "x", 3, false), Tick(5, Presence::Summary{1, 1})}},
  };
  // Each case gets its own Presence inside Check(), and a failed ASSERT there ends that case
  // alone.
  for (const Case& c : cases) Check(c);
}

TEST(Presence, NextTickSaysWhenTheSummaryIsDue) {
  Clock::time_point start{};
  // With a room of 0, a room of one user is already too big, so both events below are gathered and
  // the budget of 0 is not asked.
  Presence presence({0, seconds(5), 0, seconds(1)}, start);
  EXPECT_EQ(presence.NextTick(), std::nullopt);  // nothing gathered
  // The interval starts at the last tick, or at the start before any.
  presence.Joined(1, "a", 1);
  EXPECT_EQ(presence.NextTick(), start + seconds(5));
  // A tick before the due time moves the clock but leaves the counts and the due time as they are.
  EXPECT_FALSE(presence.Tick(start + seconds(1)).has_value());
  EXPECT_TRUE(presence.Tick(start + seconds(5)).has_value());
  // Handing out the summary clears the due time; the next event gathered sets a new one.
  EXPECT_EQ(presence.NextTick(), std::nullopt);
  // Nothing is due at 8 s, but the tick still matters: the departure after it counts its 5 s from
  // here and so is due at 13.
  presence.Tick(start + seconds(8));
  presence.Left(1, 1);
  EXPECT_EQ(presence.NextTick(), start + seconds(13));
}

TEST(Presence, BudgetsCountFromTheStart) {
  // Arrivals before the first tick spend the budget of the start, not
  // one that the first tick would find long refilled.
  Clock::time_point start = Clock::time_point{} + std::chrono::hours(100);
  // The room of 1000 keeps its size out of play, so the budget of two alone decides.
  Presence presence({1000, seconds(5), 2, seconds(60)}, start);
  EXPECT_TRUE(presence.Joined(1, "a", 1));
  EXPECT_TRUE(presence.Joined(2, "a", 2));
  EXPECT_FALSE(presence.Joined(3, "a", 3));
  presence.Tick(start + seconds(1));
  // Only 1 s of the 60 s for one more arrival has passed, so the budget is still spent.
  EXPECT_FALSE(presence.Joined(4, "a", 4));
}

}  // namespace
