// The `users` answer: which users, in which order, in which fields.

#include "server/control/users_answer.h"

#include "gtest/gtest.h"

namespace {

using std::chrono::seconds;
// Runs one fixed list of users through UsersAnswer with several patterns and compares the whole
// formatted text, tabs and closing "ok" line included.
const std::chrono::sys_seconds kAt{seconds(1798899374)};

TEST(UsersAnswer, RowsFilteredAndSorted) {
  // Listed out of name order so that the sort shows: carl precedes carol, as 'l' sorts before 'o'.
  // His empty node leaves two tabs in a row.
  const std::vector<UserFacts> users = {
      {"dave", "[2001:db8::1]:5000", "node-b", kAt + seconds(60), 3, 0, false},
      {"carol", "192.0.2.7:40312", "node-a", kAt, 120, 65536, true},
      {"carl", "192.0.2.8:40400", "", kAt, 0, 0, false},
  };
  struct Case {
    std::string pattern, expected;
  };
  const std::vector<Case> cases = {
      {"",
       "user\tcarl\t192.0.2.8:40400\t\t2027-01-02T14:16:14Z\t0\t0\t-\n"
       "user\tcarol\t192.0.2.7:40312\tnode-a\t2027-01-02T14:16:14Z\t120\t"
       "65536\theld\n"
       "user\tdave\t[2001:db8::1]:5000\tnode-b\t2027-01-02T14:17:14Z\t3\t0\t"
       "-\n"
       "ok\n"},
      {"car*",
       "user\tcarl\t192.0.2.8:40400\t\t2027-01-02T14:16:14Z\t0\t0\t-\n"
       "user\tcarol\t192.0.2.7:40312\tnode-a\t2027-01-02T14:16:14Z\t120\t"
       "65536\theld\n"
       "ok\n"},
      {"dave",
       "user\tdave\t[2001:db8::1]:5000\tnode-b\t2027-01-02T14:17:14Z\t3\t0\t"
       "-\n"
       "ok\n"},
      {"nobody", "ok\n"},
  };
  for (const Case& c : cases) {
    // UsersAnswer sorts a copy, so each case starts from the same unsorted list.
    EXPECT_EQ(FormatAnswer(UsersAnswer(users, c.pattern)), c.expected)
        << c.pattern;
  }
}

}  // namespace
