#ifndef CHAT_SERVER_CONTROL_AWAITED_ANSWERS_H_
#define CHAT_SERVER_CONTROL_AWAITED_ANSWERS_H_

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "server/control/control_answer.h"
#include "server/control/exchange_set.h"
#include "server/control/operator_reach.h"
#include "server/control/users_answer.h"

/// The control commands whose answers wait for the other servers of a
/// shared room (`users`, a `kick` of a user elsewhere), each under the
/// handle it was asked with, and the answer each gets once their
/// answers are gathered. Pure.
class AwaitedAnswers {
 public:
  using Id = ExchangeSet::Id;

  /// A `users PATTERN` from control connection `id`, with the users of
  /// this server; returns the handle to ask the others with.
  uint64_t Users(Id id, std::vector<UserFacts> here, std::string pattern);
  /// A `kick` of a user on another server.
  uint64_t Kick(Id id);

  /// The connection and its answer, once `g` has come; none for a
  /// handle not awaited.
  std::optional<std::pair<Id, ControlAnswer>> Gathered(
      const OperatorReach::Gathered& g);

 private:
  struct Waiting {
    Id id = 0;
    bool kick = false;
    std::vector<UserFacts> here;
    std::string pattern;
  };
  std::map<uint64_t, Waiting> waiting_;
  uint64_t next_ = 1;
};

#endif  // CHAT_SERVER_CONTROL_AWAITED_ANSWERS_H_
