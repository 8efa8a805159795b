#ifndef CHAT_SERVER_RULES_PENDING_HANDSHAKES_H_
#define CHAT_SERVER_RULES_PENDING_HANDSHAKES_H_

#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "server/rules/outgoing.h"

/// The room that TLS handshakes still under way have, apart from the
/// connections in the room: at most `total` in all and `per_address`
/// from one address (see Admission::KeyOf). When it is full, a newcomer
/// takes the place of the oldest, so that half-open handshakes renewed
/// as fast as an attacker can leave room for clients who finish theirs
/// in a moment. Pure bookkeeping.
class PendingHandshakes {
 public:
  struct Limits {
    size_t total = 1000;
    size_t per_address = 8;
  };
  enum Verdict { kAdmit, kTooManyFromAddress };

  explicit PendingHandshakes(Limits limits) : limits_(limits) {}

  /// Whether `id` (ids grow with time) from `key` may begin its
  /// handshake; if it may and the room is full, `*crowded_out` is the
  /// oldest, to be closed (0: none).
  Verdict Admit(UserId id, std::string_view key, UserId* crowded_out);
  /// `id` has finished its handshake or closed; nothing if not pending.
  void Done(UserId id);
  size_t size() const { return pending_.size(); }

 private:
  Limits limits_;
  std::map<UserId, std::string> pending_;  // oldest first
  std::map<std::string, size_t, std::less<>> per_key_;
};

#endif  // CHAT_SERVER_RULES_PENDING_HANDSHAKES_H_
