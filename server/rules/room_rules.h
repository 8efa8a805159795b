#ifndef CHAT_SERVER_RULES_ROOM_RULES_H_
#define CHAT_SERVER_RULES_ROOM_RULES_H_

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "server/rules/outgoing.h"
#include "server/rules/presence.h"
#include "server/rules/request.h"
#include "server/rules/rest_of_room.h"
#include "server/rules/roster.h"

/// The rules of every room: who is on this server under which name, and
/// what each arrival, departure and request makes the server say to whom.
/// What lies beyond this server is `rest`, given to each call: nobody on
/// a server alone, the other nodes of a shared room. Lines for the users
/// here go to `out`, in order. Arrivals and departures, here and
/// elsewhere, are announced one by one or summed up as Presence decides.
class RoomRules {
 public:
  using Clock = std::chrono::steady_clock;

  /// Starting at `now`, for the budgets of announcements.
  explicit RoomRules(Presence::Limits presence = {},
                     Clock::time_point now = Clock::now())
      : presence_(presence, now) {}

  /// A newcomer, named after its address (with "#N" added if that is
  /// taken here or elsewhere). It hears "NAME joined", and so does
  /// everybody here unless Presence gathers it for a summary.
  void Join(UserId id, std::string_view address, RestOfRoom* rest,
            std::vector<Outgoing>* out);
  /// A user left; the others hear "NAME left" unless Presence gathers
  /// it. Unknown ids are ignored.
  void Leave(UserId id, RestOfRoom* rest, std::vector<Outgoing>* out);
  /// One request from `id`; requests from ids not here are ignored.
  void Handle(UserId id, const Request& request, RestOfRoom* rest,
              std::vector<Outgoing>* out);

  /// The answer to a rename of `id` to `name` that the rest of the room
  /// took time to give (RenameAnswer::kLater), or could no longer give.
  void Renamed(UserId id, const std::string& name, RenameAnswer answer,
               std::vector<Outgoing>* out);
  /// The name of `id` went to a user elsewhere: `id` is told, and is
  /// named after `address`, the name it came with, or a numbered variant
  /// of it. Returns the new name.
  std::string LoseName(UserId id, const std::string& address,
                       const RestOfRoom& rest, std::vector<Outgoing>* out);

  // What happens elsewhere, told to everybody here. `elsewhere` is how
  // many users are elsewhere once the change is made.
  void JoinedElsewhere(std::string_view name, size_t elsewhere,
                       std::vector<Outgoing>* out);
  void LeftElsewhere(std::string_view name, size_t elsewhere,
                     std::vector<Outgoing>* out);
  void RenamedElsewhere(std::string_view old, std::string_view name,
                        std::vector<Outgoing>* out);
  void SaidElsewhere(std::string_view from, std::string_view text,
                     std::vector<Outgoing>* out) const;
  /// A public line of `sender`, a user here, back from the rest of the
  /// room: everybody here but its sender hears it now.
  void SaidBack(UserId sender, std::string_view from, std::string_view text,
                std::vector<Outgoing>* out) const;
  /// Lines from elsewhere were lost to this server.
  void Missed(std::vector<Outgoing>* out) const;
  /// A private line from elsewhere, for `to` if `to` is here.
  void PrivateFromElsewhere(std::string_view to, std::string_view from,
                            std::string_view text,
                            std::vector<Outgoing>* out) const;

  /// The summary of the comings and goings gathered, to everybody here,
  /// when it is due; `elsewhere` users are elsewhere.
  void Tick(Clock::time_point now, size_t elsewhere,
            std::vector<Outgoing>* out);
  std::optional<Clock::time_point> NextTick() const {
    return presence_.NextTick();
  }

  /// The users here and their names.
  const Roster& roster() const { return roster_; }
  /// The users here whose name changed since the last call, in order.
  std::vector<UserId> TakeRenamed() { return std::exchange(renamed_, {}); }

 private:
  void SendPrivate(UserId from, const Request& request, RestOfRoom* rest,
                   std::vector<Outgoing>* out) const;
  void Rename(UserId id, const std::string& name, RestOfRoom* rest,
              std::vector<Outgoing>* out);
  /// Gives `id` the name `name`, telling it and the others.
  void SetName(UserId id, const std::string& name, std::vector<Outgoing>* out);
  /// Every name in the room, those here first: what "who" lists.
  std::vector<std::string> AllNames(const RestOfRoom& rest) const;
  /// `base`, or the first numbered variant of it that nobody here or
  /// elsewhere holds and that is not `also_taken`.
  std::string FreeNameAfter(const std::string& base, const RestOfRoom& rest,
                            const std::string& also_taken = "") const;

  Roster roster_;
  Presence presence_;
  std::vector<UserId> renamed_;
};

#endif  // CHAT_SERVER_RULES_ROOM_RULES_H_
