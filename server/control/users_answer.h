#ifndef CHAT_SERVER_CONTROL_USERS_ANSWER_H_
#define CHAT_SERVER_CONTROL_USERS_ANSWER_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "server/control/control_answer.h"

/// What the `users` command tells of one user, gathered by the room (and,
/// in a cluster, from every node).
struct UserFacts {
  std::string name;
  std::string address;  ///< "IP:port", as the log writes it
  std::string node;     ///< the node's name; empty on a lone server
  std::chrono::sys_seconds since;
  uint64_t lines = 0;       ///< request lines sent
  size_t queued_bytes = 0;  ///< waiting to be sent to them
  bool held = false;        ///< flood control holds their lines back
};

/// The `users` answer: one "user" row per user whose name fits `pattern`
/// (everybody for an empty one), by name, then node: name, address, node,
/// since, lines, queued bytes, and "held" or "-". Pure.
ControlAnswer UsersAnswer(std::vector<UserFacts> users,
                          std::string_view pattern);

#endif  // CHAT_SERVER_CONTROL_USERS_ANSWER_H_
