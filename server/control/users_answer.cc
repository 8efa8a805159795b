/*
 * Turns the facts gathered about users into rows of text, sorted and filtered by name, whatever
 * order they were gathered in.
 */
#include "server/control/users_answer.h"

#include <algorithm>
#include <tuple>

#include "server/control/control_command.h"

ControlAnswer UsersAnswer(std::vector<UserFacts> users,
                          std::string_view pattern) {
  std::sort(users.begin(), users.end(),
            [](const UserFacts& a, const UserFacts& b) {
              // The node settles the order of users with equal names, so rows from several servers
              // come out the same each time.
              return std::tie(a.name, a.node) < std::tie(b.name, b.node);
            });
  ControlAnswer answer;
  for (const UserFacts& user : users) {
    if (!pattern.empty() && !PatternMatches(pattern, user.name)) continue;
    answer.rows.push_back(
        {"user",
         {user.name, user.address, user.node, TimeText(user.since),
          std::to_string(user.lines), std::to_string(user.queued_bytes),
          user.held ? "held" : "-"}});
  }
  return answer;
}
