// The answers that wait for the other servers of a shared room.

#include "server/control/awaited_answers.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "testsupport/escape.h"

namespace {

// Rows differ in name and node alone; the zero time is what prints as 1970-01-01T00:00:00Z in the
// expected answers.
UserFacts Facts(std::string name, std::string node) {
  return {std::move(name),
          "10.0.0.9:4000",
          std::move(node),
          std::chrono::sys_seconds(std::chrono::seconds(0)),
          1,
          0,
          false};
}

// Runs each command from asking to formatted answer, then hands in the same result again, which
// must give nothing.
TEST(AwaitedAnswers, EachCommandGetsItsAnswerOnce) {
  struct Case {
    const char* name;
    bool kick;
    const char* pattern;
    std::vector<UserFacts> gathered;
    // For a kick, one answer is enough for success. For users, a missing server adds an error
    // after the rows that did come.
    size_t answers, missing;
    std::string answer;  // as sent
  } cases[] = {
      {"a kick done elsewhere", true, "", {}, 1, 0, "ok\n"},
      {"a kick nobody answered",
       true,
       "",
       {},
       0,
       1,
       "error: the server of that user did not answer in time\n"},
      {"users of every server, by name",
       false,
       "",
       {Facts("zoe", "b"), Facts("alice", "b")},
       2,
       0,
       "user\talice\t10.0.0.9:4000\tb\t1970-01-01T00:00:00Z\t1\t0\t-\n"
       "user\tbob\t10.0.0.9:4000\ta\t1970-01-01T00:00:00Z\t1\t0\t-\n"
       "user\tzoe\t10.0.0.9:4000\tb\t1970-01-01T00:00:00Z\t1\t0\t-\n"
       "ok\n"},
      {"users, one server silent: the rows and the error",
       false,
       "",
       {},
       1,
       1,
       "user\tbob\t10.0.0.9:4000\ta\t1970-01-01T00:00:00Z\t1\t0\t-\n"
       "error: 1 other servers did not answer in time\n"},
      {"the pattern holds for every server's users",
       false,
       "b*",
       {Facts("zoe", "b"), Facts("bea", "b")},
       1,
       0,
       "user\tbea\t10.0.0.9:4000\tb\t1970-01-01T00:00:00Z\t1\t0\t-\n"
       "user\tbob\t10.0.0.9:4000\ta\t1970-01-01T00:00:00Z\t1\t0\t-\n"
       "ok\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AwaitedAnswers awaited;
    // Connection 5 asks, and "bob" on node "a" is the local user. He is therefore in the expected
    // rows of each users case, sorted by name among the gathered ones: after "alice" and before
    // "zoe".
    uint64_t handle = c.kick ? awaited.Kick(5)
                             : awaited.Users(5, {Facts("bob", "a")}, c.pattern);
    OperatorReach::Gathered g{handle, c.gathered, c.answers, c.missing};
    auto answer = awaited.Gathered(g);
    // Fatal, because the lines below read the answer.
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->first, 5u);
    EXPECT_EQ(Escape(FormatAnswer(answer->second)), Escape(c.answer));
    EXPECT_FALSE(awaited.Gathered(g).has_value());  // answered once
  }
}

// Two commands wait at once and are answered in reverse order; each result must reach the
// connection that asked.
TEST(AwaitedAnswers, HandlesTellCommandsApart) {
  AwaitedAnswers awaited;
  uint64_t first = awaited.Kick(1);
  uint64_t second = awaited.Users(2, {}, "");
  EXPECT_NE(first, second);
  // A handle not given out yet gets no answer, and must leave the two waiting commands in place
  // for the checks below.
  EXPECT_FALSE(awaited.Gathered({second + 1, {}, 0, 0}).has_value());
  EXPECT_EQ(awaited.Gathered({second, {}, 0, 0})->first, 2u);
  EXPECT_EQ(awaited.Gathered({first, {}, 1, 0})->first, 1u);
}

}  // namespace
