#ifndef CHAT_SERVER_RULES_ROOM_H_
#define CHAT_SERVER_RULES_ROOM_H_

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/status.h"
#include "server/rules/outgoing.h"
#include "server/rules/request.h"

class OperatorReach;
class Poller;

/// What the server's loop asks of a room, whether the room lives on this
/// server alone (ChatRoom) or is shared with other servers (SharedRoom).
/// A room knows nothing of the users' sockets: events and requests come
/// in, lines for the users on this server go out, and the loop delivers
/// them in order.
class Room {
 public:
  using Clock = std::chrono::steady_clock;

  virtual ~Room() = default;

  /// Called once the server listens on `address` ("IP:port"); a room
  /// with descriptors of its own watches them with the loop's `poller`.
  virtual Status Open(Poller* poller, const std::string& address) {
    (void)poller, (void)address;
    return Status();
  }

  /// A newcomer, named after its address (with "#N" added if that is
  /// taken). Everybody, the newcomer too, hears "NAME joined", or in a
  /// big room the newcomer alone (RoomRules).
  virtual void Join(UserId id, std::string_view address,
                    std::vector<Outgoing>* out) = 0;
  /// A user left; the others hear "NAME left", or a summary later.
  /// Unknown ids are ignored.
  virtual void Leave(UserId id, std::vector<Outgoing>* out) = 0;
  /// One request from `id`. Requests from ids not in the room, and empty
  /// ones, are ignored.
  virtual void Handle(UserId id, const Request& request,
                      std::vector<Outgoing>* out) = 0;

  /// The name of `id`, one of this server's users; empty if none.
  virtual std::string NameOf(UserId id) const {
    (void)id;
    return "";
  }
  /// The user of this server named `name`, as names compare; 0 if none.
  virtual UserId IdOf(std::string_view name) const {
    (void)name;
    return 0;
  }

  /// This server's users whose name changed since the last call, in
  /// order: a rename the rest of the room has to agree to ends in a later
  /// round than its request, and a name can be lost to a user elsewhere.
  virtual std::vector<UserId> TakeRenamed() = 0;

  /// How the operator reaches the other servers sharing the room; null
  /// for a room on this server alone.
  virtual OperatorReach* Reach() { return nullptr; }

  /// How many users "who" lists now, for what it costs to answer.
  virtual size_t Listed() const = 0;

  /// Acts on what the room's own descriptors have brought and on its
  /// deadlines that have passed, which it alone judges. The loop calls it
  /// once every round, and wakes for a round by NextTick() at the latest.
  virtual void Tick(Clock::time_point now, std::vector<Outgoing>* out) {
    (void)now, (void)out;
  }
  virtual std::optional<Clock::time_point> NextTick() const {
    return std::nullopt;
  }
};

#endif  // CHAT_SERVER_RULES_ROOM_H_
