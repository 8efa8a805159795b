/*
 * Keeps each command that waits for other servers under a handle, and turns the gathered result
 * for that handle into one answer. Handles count up from 1, so results may come in a different
 * order from the commands.
 */
#include "server/control/awaited_answers.h"

uint64_t AwaitedAnswers::Users(Id id, std::vector<UserFacts> here,
                               std::string pattern) {
  // The entry is stored under next_ before the return raises it, so the handle returned is its
  // key.
  waiting_[next_] = {id, false, std::move(here), std::move(pattern)};
  return next_++;
}

uint64_t AwaitedAnswers::Kick(Id id) {
  waiting_[next_] = {id, true, {}, ""};
  return next_++;
}

std::optional<std::pair<AwaitedAnswers::Id, ControlAnswer>>
AwaitedAnswers::Gathered(const OperatorReach::Gathered& g) {
  auto it = waiting_.find(g.handle);
  if (it == waiting_.end()) return std::nullopt;
  Waiting w = std::move(it->second);
  // Erased before answering, so a second result for the same handle finds nothing.
  waiting_.erase(it);
  if (w.kick) {
    // Only the user's server answers, once it has kicked them.
    if (g.answers > 0) return std::pair(w.id, ControlAnswer{});
    return std::pair(
        w.id, ControlAnswer{{},
                            Status::Error("the server of that user did not "
                                          "answer in time")});
  }
  // Local and remote rows are joined first, so the pattern is applied to both alike.
  std::vector<UserFacts> users = std::move(w.here);
  users.insert(users.end(), g.users.begin(), g.users.end());
  ControlAnswer answer = UsersAnswer(std::move(users), w.pattern);
  // The rows came, but the operator must know some are missing.
  if (g.missing > 0) {
    answer.status = Status::Error(std::to_string(g.missing) +
                                  " other servers did not answer in time");
  }
  return std::pair(w.id, std::move(answer));
}
