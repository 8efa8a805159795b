#ifndef CHAT_SERVER_CONTROL_BAN_LIST_H_
#define CHAT_SERVER_CONTROL_BAN_LIST_H_

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "server/control/address_mask.h"
#include "server/control/control_answer.h"

/// Addresses kept out, each until a moment or until lifted. Times are
/// wall-clock seconds, since bans outlive the process; the caller passes
/// the time, so that tests step it. Pure.
class BanList {
 public:
  using Time = std::chrono::sys_seconds;
  struct Ban {
    AddressMask mask;
    Time since;
    std::optional<Time> until;  ///< none: until lifted
    std::string reason;
    bool operator==(const Ban&) const = default;
  };

  /// Bans `mask` from `now` for `length` (none: until lifted), replacing
  /// a ban of the same mask. True when one was replaced.
  bool Add(const AddressMask& mask, Time now,
           std::optional<std::chrono::seconds> length, std::string reason);
  /// Puts back a ban as it was (read from a file, or from another node).
  void Restore(Ban ban);
  /// Lifts the ban of exactly `mask`; false when there was none.
  bool Lift(const AddressMask& mask);
  /// The ban that keeps `address` out at `now`, the oldest if several do;
  /// null when none does.
  const Ban* Match(const IpAddress& address, Time now) const;
  /// Forgets the bans that have run out by `now` and returns them.
  std::vector<Ban> Expire(Time now);
  /// When the next ban runs out, if any will.
  std::optional<Time> NextExpiry() const;
  /// Every ban, oldest first (those run out but not yet expired too).
  const std::vector<Ban>& bans() const { return bans_; }

  /// The `bans` command's answer: one "ban" row per ban in force at
  /// `now`: mask, since, until ("-" for until lifted), reason.
  ControlAnswer Answer(Time now) const;

 private:
  // A list, not a tree of prefixes: a server keeps tens of bans, and a
  // match costs a compare of 16 bytes each.
  std::vector<Ban> bans_;
};

#endif  // CHAT_SERVER_CONTROL_BAN_LIST_H_
