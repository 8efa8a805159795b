#ifndef CHAT_SERVER_CHAT_ROOM_H_
#define CHAT_SERVER_CHAT_ROOM_H_

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

/// Identifies one user for as long as the server runs; never reused and
/// never 0.
using UserId = uint64_t;

/// One line of text, "\n" included, for one user.
struct Outgoing {
  UserId to = 0;
  std::string text;
  bool operator==(const Outgoing&) const = default;
};

/// Who is online and what each request line makes the server say. Knows
/// nothing of sockets: the caller hands in events and lines and delivers
/// the lines it gets back, in order.
///
/// Requests: "who"; "to|NAME|MESSAGE" (split at the first two "|");
/// "rename|NAME" (everything after the first "|"); anything else is a
/// public message. Every text sent out is cleaned by CleanText first.
class ChatRoom {
 public:
  /// Adds a user called `name`, or `name#2`, `name#3`... if taken.
  /// Everybody online, the newcomer too, hears "NAME joined".
  void Join(UserId id, std::string_view name, std::vector<Outgoing>* out);

  /// Removes a user; the others hear "NAME left". Unknown ids are ignored.
  void Leave(UserId id, std::vector<Outgoing>* out);

  /// Handles one request line from `id`, without its line ending. Lines
  /// from ids not in the room, and empty lines, are ignored.
  void Handle(UserId id, std::string_view line, std::vector<Outgoing>* out);

  /// Tells `id` that its last line was too long and was dropped.
  void RejectLongLine(UserId id, std::vector<Outgoing>* out) const;

  /// The name of `id`; empty when `id` is not in the room.
  std::string NameOf(UserId id) const;

  /// Why `name` cannot be taken by a rename, as told to the user; empty
  /// when it can. A name with "|" could never be reached by "to|", and
  /// one with blanks could not be typed as one word.
  static std::string NameProblem(std::string_view name);

  // For a room shared with other servers, whose users this room does not
  // hold: the cluster decides, these carry it out for the local users.

  /// The id of the local user called `name`; 0 if there is none.
  UserId IdOf(std::string_view name) const;
  /// The local users' names, in order of arrival.
  std::vector<std::string> Names() const;
  /// Sends `text` plus a line feed to every local user.
  void Announce(const std::string& text, std::vector<Outgoing>* out) const;
  /// Gives `id` the name `name`, which must be free here: it hears
  /// "you are now NAME", the others "OLD is now NAME".
  void SetName(UserId id, const std::string& name, std::vector<Outgoing>* out);

 private:
  void List(UserId asker, std::vector<Outgoing>* out) const;
  void SendPrivate(UserId from, std::string_view request,
                   std::vector<Outgoing>* out) const;
  void Rename(UserId id, std::string_view name, std::vector<Outgoing>* out);
  void SendPublic(UserId from, std::string_view message,
                  std::vector<Outgoing>* out) const;

  /// Sends `text` plus a line feed to everybody but `except` (0: nobody).
  void Broadcast(UserId except, const std::string& text,
                 std::vector<Outgoing>* out) const;

  std::map<UserId, std::string> names_;  // ordered by id: by arrival
  std::map<std::string, UserId, std::less<>> ids_;
};

#endif  // CHAT_SERVER_CHAT_ROOM_H_
