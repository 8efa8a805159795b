#ifndef CHAT_SERVER_CHAT_SERVER_H_
#define CHAT_SERVER_CHAT_SERVER_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/status.h"
#include "base/unique_fd.h"
#include "server/connection.h"
#include "server/room.h"

/// The chat server: one thread, one epoll loop, non-blocking sockets. It
/// cuts what each client sends into lines, hands them to the room as
/// requests and delivers what the room answers as each socket takes it.
/// Connects and disconnects are logged to standard error, one line each.
class ChatServer {
 public:
  struct Options {
    /// Output bytes that may wait for one client; a client that lets
    /// more pile up is disconnected.
    size_t max_backlog = 1 << 20;
    /// How long a client that has stopped sending gets to take the
    /// output still waiting for it.
    std::chrono::milliseconds close_grace{10000};
  };

  /// Serves `room`; without one, a room of its own (ChatRoom).
  explicit ChatServer(Options options, std::unique_ptr<Room> room = nullptr);
  ChatServer() : ChatServer(Options{}) {}

  /// Listens on `ip` and `port` (0: a free port); see Listen().
  Status Start(const std::string& ip, int64_t port);

  /// The address bound by Start(), as "IP:port".
  const std::string& address() const { return address_; }

  /// Makes Run() stop gracefully once `fd` becomes readable (see
  /// BlockStopSignals); call after Start().
  Status StopOn(UniqueFd fd);

  /// Serves clients until stopped (then OK) or until the loop fails.
  Status Run();

 private:
  using Clock = Connection::Clock;

  /// Accepts the connections waiting, a bounded number per call.
  void AcceptAll();
  /// With no descriptor left: accepts one waiting connection on the
  /// spare descriptor and closes it at once. False if even that failed.
  bool ShedOne();
  /// Takes a new client into the loop and the room.
  void Admit(UniqueFd fd, const std::string& address);
  /// Stops watching the listener for a moment after accept failed.
  void PauseAccepting();

  /// Reads once from `c` and handles the lines that completes.
  void Receive(Connection& c);
  /// The peer has finished sending: its last line counts, it leaves the
  /// room and gets what is still queued for it.
  void EndOfInput(Connection& c);
  /// Hands the lines the splitter cut to the room.
  void HandlePieces(Connection& c,
                    const std::vector<LineSplitter::Piece>& pieces,
                    std::vector<Outgoing>* out);
  /// The one way out for what the room says: queues each line for its
  /// recipient.
  void Deliver(const std::vector<Outgoing>& out);

  /// Puts `c` on the list of connections to flush.
  void MarkForFlush(Connection& c);
  /// Puts `c` on the list of connections to close, with the reason logged.
  void Doom(Connection& c, std::string reason);
  /// Closes the doomed and flushes the marked until neither is left.
  void Settle();
  /// Makes the epoll registration of `c` match what it waits for.
  void UpdateEvents(Connection& c);
  /// Closes `id` and tells the room.
  void Close(UserId id, const std::string& reason);

  /// Milliseconds until the next deadline, or -1 for none.
  int Timeout() const;
  /// Acts on the deadlines that have passed.
  void Expire();

  Connection* Find(UserId id);

  /// Stops accepting, tells every client the server is going, sends what
  /// the sockets take within a second and closes them all.
  void Shutdown();

  Options options_;
  std::string address_;
  UniqueFd listener_;
  UniqueFd epoll_;
  UniqueFd stop_;
  UniqueFd spare_;  // given up to shed a connection when out of descriptors
  std::unique_ptr<Room> room_;
  UserId next_id_ = 1;  // 0 stands for the listener in epoll events
  std::unordered_map<UserId, std::unique_ptr<Connection>> connections_;
  std::vector<UserId> to_flush_;
  std::vector<std::pair<UserId, std::string>> doomed_;
  std::set<UserId> closing_;  // peers that have stopped sending
  bool accepting_ = true;
  Clock::time_point resume_accepting_{};
  std::vector<char> buffer_;
};

#endif  // CHAT_SERVER_CHAT_SERVER_H_
