#ifndef CHAT_SERVER_RULES_REST_OF_ROOM_H_
#define CHAT_SERVER_RULES_REST_OF_ROOM_H_

#include <string>
#include <vector>

#include "server/rules/outgoing.h"

/// What a shared room says to a rename that the rules allow on this
/// server.
enum class RenameAnswer {
  kDone,        ///< the name is the user's now
  kLater,       ///< asked for; RoomRules::Renamed() brings the answer
  kTaken,       ///< a user elsewhere was first
  kOutOfTouch,  ///< the rest of the room cannot be asked now
  kUnderWay,    ///< the user's last rename has not been answered yet
};

/// What became of a private line to a user not on this server.
enum class PrivateAnswer { kNoSuchUser, kSent, kOutOfTouch };

/// The room beyond this server, as the room's rules see it: nobody on a
/// server alone (NobodyElse), the other nodes of a room shared through
/// Redis. The rules ask it about names held elsewhere, tell it what the
/// users here do and say, and leave to it the two things that are
/// decided elsewhere: a rename, and a private line to somebody not here.
class RestOfRoom {
 public:
  virtual ~RestOfRoom() = default;

  /// Whether a user elsewhere is called `name`, or a name that is the
  /// same (NameKey()).
  virtual bool Holds(const std::string& name) const = 0;
  /// The names of the users elsewhere, for "who".
  virtual std::vector<std::string> Names() const = 0;
  /// How many users are elsewhere, without building the list.
  virtual size_t Count() const = 0;

  /// Local user `id` arrived as `name`, or left; everybody here has been
  /// told.
  virtual void Joined(UserId id, const std::string& name) = 0;
  virtual void Left(UserId id, const std::string& name) = 0;
  /// A public line of local user `id`, called `from`. True when the
  /// rest of the room brings it back to the users here, in the order
  /// that the whole room hears it (RoomRules::SaidBack()); false when
  /// they are to have it at once.
  virtual bool Said(UserId id, const std::string& from,
                    const std::string& text) = 0;

  /// A private line from local user `id`, called `from`, to `to`, who is
  /// not here.
  virtual PrivateAnswer SendPrivate(UserId id, const std::string& to,
                                    const std::string& from,
                                    const std::string& text) = 0;
  /// Local user `id` asks to go from `old` to `name`, which nobody here
  /// or elsewhere holds as far as this server knows.
  virtual RenameAnswer Rename(UserId id, const std::string& old,
                              const std::string& name) = 0;
};

#endif  // CHAT_SERVER_RULES_REST_OF_ROOM_H_
