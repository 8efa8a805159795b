#ifndef CHAT_SERVER_LOOP_CHAT_SERVER_H_
#define CHAT_SERVER_LOOP_CHAT_SERVER_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/status.h"
#include "base/unique_fd.h"
#include "server/loop/acceptor.h"
#include "server/loop/connection.h"
#include "server/loop/farewell.h"
#include "server/rules/output_limit.h"
#include "server/rules/room.h"
#include "server/loop/timers.h"
#include "server/tls/tls_context.h"

/// The chat server: one thread, one epoll loop, non-blocking sockets. It
/// cuts what each client sends into lines, hands them to the room as
/// requests and delivers what the room answers as each socket takes it.
/// Connects and disconnects are logged to standard error, one line each.
///
/// No client can hold the others up: each turn of the loop handles a few
/// lines of each connection in turn and flushes between turns; a client
/// past its budget of requests is read no more until the budget refills;
/// one that does not take its output is cut off.
class ChatServer {
 public:
  struct Options {
    /// When a client that does not take its output is cut off.
    OutputLimit::Limits output;
    /// How long a client that has stopped sending gets to take the
    /// output still waiting for it.
    std::chrono::milliseconds close_grace{10000};
    /// Each client's budget of requests: a burst of lines at once,
    /// refilled at a rate of lines a second; rate 0: no budget.
    int64_t flood_burst = 100;
    int64_t flood_rate = 20;
    /// Connections taken in all and from one address.
    Admission::Limits admission;
    /// A line must be finished this long after its first byte came.
    std::chrono::seconds line_timeout{60};
    /// With both: the port speaks TLS only, with the certificate chain
    /// and the key in these PEM files.
    std::string tls_cert, tls_key;
    /// How long a client has to finish its TLS handshake.
    std::chrono::seconds handshake_timeout{10};
  };

  /// Serves `room`; without one, a room of its own (ChatRoom).
  explicit ChatServer(Options options, std::unique_ptr<Room> room = nullptr);
  ChatServer() : ChatServer(Options{}) {}

  /// Reads the TLS files, if any, then listens on `ip` and `port` (0: a
  /// free port); see Listen().
  Status Start(const std::string& ip, int64_t port);

  /// The address bound by Start(), as "IP:port".
  const std::string& address() const { return acceptor_.address(); }

  /// Makes Run() stop gracefully once `fd` becomes readable (see
  /// BlockStopSignals); call after Start().
  Status StopOn(UniqueFd fd);
  /// Makes Run() read the TLS files again whenever `fd` becomes
  /// readable, a signalfd (see BlockReloadSignal); call after Start().
  Status ReloadOn(UniqueFd fd);

  /// Serves clients until stopped (then OK) or until the loop fails.
  Status Run();

 private:
  // Epoll tags of the signals' descriptors: never a client's, since
  // those count up from 1.
  static constexpr UserId kStopId = ~UserId{0};
  static constexpr UserId kReloadId = ~UserId{0} - 1;
  /// Watches a signal descriptor `fd` for the loop under `tag`.
  Status WatchSignals(int fd, UserId tag);

  using Clock = Connection::Clock;

  /// Takes a new client into the loop and the room.
  void Admit(UniqueFd fd, const std::string& address);

  /// Goes on with the TLS handshake of `c`; once it is done, `c` joins
  /// the room.
  void Shake(Connection& c);
  /// Reads the TLS files again, as a reload signal asks.
  void Reload();

  /// Reads once from `c` and queues the lines that completes for their
  /// turn.
  void Receive(Connection& c);
  /// Reads once from the TLS of `c`, as ReadSome() reads a socket; dooms
  /// `c` when that fails.
  ssize_t ReadTls(Connection& c);
  /// Gives every connection with lines waiting one turn, round-robin: a
  /// few lines each, as far as its budget goes.
  void TakeTurns();
  void HandleLine(Connection& c, LineSplitter::Piece piece,
                  std::vector<Outgoing>* out);
  /// After a turn: another turn, a wait for the budget, the end of the
  /// input, or reading again.
  void AfterTurn(Connection& c, Clock::time_point now);
  /// The peer has finished sending and its last line is handled: it
  /// leaves the room and gets what is still queued for it.
  void FinishInput(Connection& c);
  /// The one way out for what the room says: queues each message for
  /// its recipient, moving it out of `out`, which is left empty.
  void Deliver(std::vector<Outgoing>* out);
  /// Ends `c` for `why`: it leaves the room at once, and a last line
  /// past any limit says why; then it closes once that has gone, or
  /// after a moment. The log gives `detail` too.
  void End(Connection& c, const std::string& why, const std::string& detail);

  void MarkForFlush(Connection& c);
  void MarkForTurn(Connection& c);
  /// Stops reading from `c` until its budget allows another line.
  void Hold(Connection& c);
  /// Puts `c` on the list of connections to close, with the reason logged.
  void Doom(Connection& c, std::string reason);
  /// Closes the doomed and flushes the marked until neither is left.
  void Settle();
  /// Checks the output limits of `c` after a flush.
  void CheckOutput(Connection& c, Clock::time_point now);
  /// Starts or stops the clock on the line `c` has begun, as it is read.
  void WatchLine(Connection& c);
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
  UniqueFd epoll_;
  UniqueFd stop_;
  UniqueFd reload_;
  std::unique_ptr<TlsContext> tls_;
  Acceptor acceptor_;
  Timers timers_;
  std::unique_ptr<Room> room_;
  UserId next_id_ = 1;  // 0 stands for the listener in epoll events
  Connections connections_;
  std::vector<UserId> to_flush_;
  std::deque<UserId> turns_;  // connections with lines to handle
  std::vector<std::pair<UserId, std::string>> doomed_;
  std::vector<char> buffer_;
};

#endif  // CHAT_SERVER_LOOP_CHAT_SERVER_H_
