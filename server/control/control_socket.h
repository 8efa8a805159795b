#ifndef CHAT_SERVER_CONTROL_CONTROL_SOCKET_H_
#define CHAT_SERVER_CONTROL_CONTROL_SOCKET_H_

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/status.h"
#include "base/unique_fd.h"
#include "server/control/control_answer.h"
#include "server/control/exchange_set.h"

/// The operator's way in: a local UNIX socket that takes one command line
/// per connection and answers it. Only the server's own user and root get
/// in, twice over: the socket file is mode 0600, and each peer's
/// credentials (SO_PEERCRED) are checked.
///
/// The loop watches listen_fd() for reading and calls Accept(); watches
/// each id's fd(id) as ExchangeSet says and calls OnReady(); answers each
/// command with Answer() (at once or later: a cluster-wide kick answers
/// when the other node has); calls Expire() at NextDeadline().
class ControlSocket {
 public:
  using Clock = ExchangeSet::Clock;
  using Id = ExchangeSet::Id;

  /// The longest command line taken, line feed included.
  static constexpr size_t kMaxLine = 4096;
  /// Control connections served at once; more are turned away.
  static constexpr size_t kMaxOpen = 4;
  /// From a connection's arrival to the end of its answer.
  static constexpr std::chrono::seconds kDeadline{5};

  /// Listens at `path`, replacing a socket file left by a server that has
  /// gone, but not one a live server listens on, nor another kind of
  /// file. The socket never appears at `path` with a looser mode: it is
  /// bound under a temporary name, restricted, then renamed.
  static Status Open(const std::string& path,
                     std::unique_ptr<ControlSocket>* socket);
  /// Removes the socket file, if it is still this one.
  ~ControlSocket();
  ControlSocket(const ControlSocket&) = delete;
  ControlSocket& operator=(const ControlSocket&) = delete;

  int listen_fd() const { return listener_.get(); }
  const std::string& path() const { return path_; }

  /// Accepts every connection waiting; returns the ids of those let in.
  /// A peer of another user, or one past kMaxOpen, gets an error line and
  /// is closed at once.
  std::vector<Id> Accept(Clock::time_point now);

  int fd(Id id) const { return exchanges_.fd(id); }
  short PollEvents(Id id) const { return exchanges_.PollEvents(id); }

  struct Event {
    enum Kind {
      kNothing,  ///< nothing to do now
      kCommand,  ///< `line` (without its line feed) awaits its Answer()
      kClosed,   ///< the connection is gone: forget the id
    } kind = kNothing;
    std::string line;
  };
  /// Reads or writes what `id`'s socket allows. A line over kMaxLine is
  /// answered with an error here.
  Event OnReady(Id id);

  /// Sends `answer` and closes the connection once it is out; true when
  /// that happened at once (forget the id then; otherwise a later
  /// OnReady says kClosed). An id already gone is ignored.
  bool Answer(Id id, const ControlAnswer& answer);

  /// Closes the connections past their deadline; returns their ids.
  std::vector<Id> Expire(Clock::time_point now);
  std::optional<Clock::time_point> NextDeadline() const {
    return exchanges_.NextDeadline();
  }

  /// Whether a peer with `uid` may speak to a server running as
  /// `server_uid`. Pure.
  static bool MayControl(uid_t uid, uid_t server_uid) {
    return uid == 0 || uid == server_uid;
  }

 private:
  ControlSocket(UniqueFd listener, std::string path, ino_t inode);

  UniqueFd listener_;
  std::string path_;
  ino_t inode_;  // of the socket file, to remove only our own
  ExchangeSet exchanges_;
};

#endif  // CHAT_SERVER_CONTROL_CONTROL_SOCKET_H_
