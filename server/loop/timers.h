#ifndef CHAT_SERVER_LOOP_TIMERS_H_
#define CHAT_SERVER_LOOP_TIMERS_H_

#include <chrono>
#include <map>
#include <optional>
#include <set>
#include <tuple>
#include <utility>
#include <vector>

#include "server/rules/outgoing.h"

/// The loop's deadlines for its connections: at most one of each kind
/// per connection, the soonest found at once.
class Timers {
 public:
  using Clock = std::chrono::steady_clock;
  enum Kind {
    kBudget,      ///< a held connection may go on
    kSoftLimit,   ///< output over the soft limit for too long
    kLine,        ///< a line begun too long ago
    kClose,       ///< output left for a leaving connection not taken
    kHandshake,   ///< a TLS handshake begun too long ago
    kFirstBytes,  ///< a TLS client would have spoken by now
  };

  /// Sets (or moves) the deadline of `kind` for `id`.
  void Set(UserId id, Kind kind, Clock::time_point at);
  void Clear(UserId id, Kind kind);
  /// Set() when `at` holds a time, Clear() when it does not.
  void SetOrClear(UserId id, Kind kind, std::optional<Clock::time_point> at) {
    at ? Set(id, kind, *at) : Clear(id, kind);
  }
  /// Forgets every deadline of `id`.
  void ClearAll(UserId id);
  bool Has(UserId id, Kind kind) const { return at_.count({id, kind}) != 0; }
  /// The soonest deadline, if any.
  std::optional<Clock::time_point> Next() const;
  /// Removes and returns the deadlines that have come, soonest first.
  std::vector<std::pair<UserId, Kind>> TakeDue(Clock::time_point now);

 private:
  std::map<std::pair<UserId, Kind>, Clock::time_point> at_;
  std::set<std::tuple<Clock::time_point, UserId, Kind>> order_;
};

#endif  // CHAT_SERVER_LOOP_TIMERS_H_
