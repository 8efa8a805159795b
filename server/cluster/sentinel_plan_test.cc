// Finding the primary through the Sentinels: which one is asked, and
// what their answers and Redis's ROLE say.

#include "server/cluster/sentinel_plan.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "testsupport/redis_replies.h"

namespace {

// The ports 1, 2 and 3 serve to tell the three apart in the cases.
SentinelPlan Three() {
  return SentinelPlan({{"127.0.0.1", 1}, {"127.0.0.1", 2}, {"::1", 3}}, "m");
}

TEST(SentinelPlan, WhichSentinelIsAsked) {
  struct Case {
    std::string what;
    std::string outcomes;  // F: failed, A: answered, in turn
    int asked;             // the port of the one asked next
  };
  // The last case traced: F moves on to 2, A brings 2 to the front for the order 2, 1, 3, then F
  // moves to 1 and F again to 3.
  for (const Case& c : std::vector<Case>{
           {"the first at first", "", 1},
           {"the next after a failure", "F", 2},
           {"around the list", "FFF", 1},
           {"the one that answered stays first", "FA", 2},
           {"and is asked again", "FAA", 2},
           {"after it fails, the one that was first", "FAF", 1},
           {"then the last", "FAFF", 3},
       }) {
    SCOPED_TRACE(c.what);
    SentinelPlan plan = Three();
    for (char o : c.outcomes) o == 'F' ? plan.Failed() : plan.Answered();
    EXPECT_EQ(plan.Next().port, c.asked);
  }
  EXPECT_EQ(
      Three().Question(),
      (std::vector<std::string>{"SENTINEL", "get-master-addr-by-name", "m"}));
}

TEST(SentinelPlan, Answers) {
  RedisAddress a;
  EXPECT_TRUE(SentinelPlan::ReadPrimary(
      RedisArray({RedisString("127.0.0.1"), RedisString("6380")}), &a));
  EXPECT_EQ(a, (RedisAddress{"127.0.0.1", 6380}));
  EXPECT_TRUE(SentinelPlan::ReadPrimary(
      RedisArray({RedisString("::1"), RedisString("6381")}), &a));
  EXPECT_EQ(a.ToString(), "[::1]:6381");
  RedisReply nil;
  // In turn: a default reply, an array without a port, a host name in place of a numeric address,
  // and port 0.
  for (const RedisReply& bad :
       {nil, RedisArray({RedisString("127.0.0.1")}),
        RedisArray({RedisString("host"), RedisString("1")}),
        RedisArray({RedisString("127.0.0.1"), RedisString("0")})}) {
    EXPECT_FALSE(SentinelPlan::ReadPrimary(bad, &a));
  }
  EXPECT_TRUE(SentinelPlan::IsPrimary(
      RedisArray({RedisString("master"), RedisString("1")})));
  EXPECT_FALSE(SentinelPlan::IsPrimary(
      RedisArray({RedisString("slave"), RedisString("x")})));
  // The right word outside an array is not an answer to ROLE.
  EXPECT_FALSE(SentinelPlan::IsPrimary(RedisString("master")));
  SentinelPlan plan = Three();
  EXPECT_TRUE(plan.Switched("m 127.0.0.1 1 127.0.0.1 2"));
  // The name "mm" also begins with "m"; only the space expected after the name tells them apart.
  EXPECT_FALSE(plan.Switched("mm 127.0.0.1 1 127.0.0.1 2"));
  EXPECT_FALSE(plan.Switched("m"));
}

TEST(RedisAddress, Lists) {
  std::vector<RedisAddress> list;
  EXPECT_TRUE(ParseRedisAddresses("127.0.0.1:1,[::1]:2", "-x", &list).ok());
  EXPECT_EQ(list, (std::vector<RedisAddress>{{"127.0.0.1", 1}, {"::1", 2}}));
  // The trailing comma leaves an empty last address, which fails the whole list; so do a name and
  // a missing port.
  for (const char* bad : {"", "127.0.0.1:1,", "localhost:1", "127.0.0.1"}) {
    EXPECT_FALSE(ParseRedisAddresses(bad, "-x", &list).ok()) << bad;
  }
  // One bad address is enough to refuse the list, and the message gives the flag and that address
  // alone, not the good one before it.
  EXPECT_EQ(
      ParseRedisAddresses("1.2.3.4:1,x:2", "-redis-sentinel", &list).message(),
      "-redis-sentinel address x:2: need a numeric IP address and a "
      "port, such as 127.0.0.1:26379");
}

}  // namespace
