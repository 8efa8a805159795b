#ifndef CHAT_SERVER_RULES_PRESENCE_H_
#define CHAT_SERVER_RULES_PRESENCE_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "server/rules/address_budget.h"
#include "server/rules/outgoing.h"

/// Decides which arrivals and departures are announced one by one and
/// which are only counted, for a summary at most once per interval. In
/// a small room each is announced: everybody hears of everybody. Above
/// `room` users that costs every user a line per event, a storm of N²
/// lines when many come at once, so they are gathered. One address that
/// comes and goes pays for its announcements from a budget of its own;
/// once that is spent its users' comings and goings are gathered too,
/// whatever the room's size. A user announced on arrival is announced on
/// departure unless the room has grown meanwhile, so nobody in a small
/// room hears of a departure without its arrival. Pure: the time comes in
/// through Tick().
class Presence {
 public:
  using Clock = std::chrono::steady_clock;

  struct Limits {
    /// Above this many users in the room, nobody is announced alone.
    size_t room = 1000;
    /// Events gathered are summed up this long after the first of them.
    Clock::duration interval = std::chrono::seconds(5);
    /// Arrivals one address may have announced at once, each with its
    /// departure, and how often it gets one more.
    int64_t address_burst = 10;
    Clock::duration address_refill = std::chrono::seconds(60);
  };

  /// What was gathered over one interval.
  struct Summary {
    size_t joined = 0;
    size_t left = 0;
    bool operator==(const Summary&) const = default;
  };

  /// Starting at `now`: the budgets are counted from then, before the
  /// first tick.
  Presence(Limits limits, Clock::time_point now)
      : limits_(limits),
        now_(now),
        addresses_(limits.address_burst, limits.address_refill) {}

  /// `id` arrived from address `key`, making `users` in the room. True:
  /// announce it to everybody; false: it is counted for the summary.
  bool Joined(UserId id, std::string_view key, size_t users);
  /// `id` is leaving a room of `users`, itself included.
  bool Left(UserId id, size_t users);
  /// The same for a user of another server, known by `name`; the name
  /// it came with is its address, `key` here, which pays for its
  /// announcements here as a local user's would.
  bool JoinedElsewhere(const std::string& name, std::string_view key,
                       size_t users);
  bool LeftElsewhere(const std::string& name, size_t users);
  /// A user of another server renamed: it is known by `name` now.
  void RenamedElsewhere(const std::string& old, const std::string& name);

  /// Moves the clock to `now`; the summary due then, if any.
  std::optional<Summary> Tick(Clock::time_point now);
  /// When the next summary is due, if something has been gathered.
  std::optional<Clock::time_point> NextTick() const;

  const Limits& limits() const { return limits_; }

 private:
  /// Whether an arrival from `key` is announced; `*quiet` when it is not
  /// for want of budget.
  bool Arrival(std::string_view key, size_t users, bool* quiet);
  /// Whether a departure is announced.
  bool Departure(size_t users, bool was_quiet);
  /// Counts an event for the summary, and starts the interval.
  void Gather();

  Limits limits_;
  Clock::time_point now_;  // of the last tick
  Summary gathered_;
  std::optional<Clock::time_point> due_;  // of the summary being gathered
  /// Users whose arrival in a small room was not announced, for want of
  /// budget: their departure is not either.
  std::set<UserId> quiet_;
  std::set<std::string> quiet_elsewhere_;  // by name
  /// One arrival announced with its departure costs its address one.
  AddressBudget addresses_;
};

#endif  // CHAT_SERVER_RULES_PRESENCE_H_
