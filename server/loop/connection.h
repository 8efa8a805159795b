#ifndef CHAT_SERVER_LOOP_CONNECTION_H_
#define CHAT_SERVER_LOOP_CONNECTION_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>

#include "base/status.h"
#include "base/unique_fd.h"
#include "server/rules/flood_budget.h"
#include "server/rules/line_splitter.h"
#include "server/rules/outgoing.h"
#include "server/rules/output_limit.h"
#include "server/tls/tls_stream.h"

/// One client's socket: the lines it has sent and the server has not yet
/// handled, its budget of requests, and the messages waiting to go out to
/// it. The loop's bookkeeping for it sits here too, in the open.
class Connection {
 public:
  using Clock = std::chrono::steady_clock;

  Connection(UserId id, UniqueFd fd, std::string address, FloodBudget budget,
             const OutputLimit::Limits& limits);

  UserId id() const { return id_; }
  int fd() const { return fd_.get(); }
  /// The peer as "IP:port".
  const std::string& address() const { return address_; }

  /// The request lines being cut from what the peer sends.
  LineSplitter& splitter() { return splitter_; }
  /// Lines cut and not yet handled, in order. The server reads again
  /// only once they are all handled, so one read's worth at most.
  std::deque<LineSplitter::Piece>& lines() { return lines_; }
  FloodBudget& budget() { return budget_; }
  OutputLimit& limit() { return limit_; }

  /// Makes the connection speak TLS through `tls` from now on: the
  /// handshake first, then every byte each way.
  void UseTls(std::unique_ptr<TlsStream> tls) { tls_ = std::move(tls); }
  /// The connection's TLS, if it speaks TLS.
  TlsStream* tls() { return tls_.get(); }
  /// Whether it waits for its TLS handshake to finish: until then it is
  /// not in the room, and nothing is sent to it.
  bool handshaking() const { return tls_ && tls_->handshaking(); }

  /// Appends `message` to the output.
  void Queue(Message message);
  /// Sends what the socket takes of the output now, several messages a
  /// call. Fails with the system's text when the connection is broken.
  Status Flush();
  /// Bytes queued and not yet sent.
  size_t backlog() const { return backlog_; }

  /// Whether the peer may still send: false after its end of stream or
  /// once the server is ending the connection.
  bool reading = true;
  /// The peer's stream has ended; its last lines may still wait.
  bool input_ended = false;
  /// Why the server is ending the connection, once it is, for the log:
  /// the rest of the output may still go, then it closes.
  std::string ending;
  /// The epoll events the loop watches on the socket.
  uint32_t events = 0;
  /// Whether the connection waits in the loop's list of ones to flush.
  bool flush_pending = false;
  /// Whether it waits its turn to have lines handled.
  bool turn_pending = false;
  /// Whether the connection is to be closed at the loop's next chance.
  bool doomed = false;
  /// While its budget is spent and it is not read.
  bool held = false;
  /// Whether a half line of it is being timed.
  bool line_timed = false;
  /// When its output has been over the soft limit for too long, if it is
  /// over.
  std::optional<Clock::time_point> soft_until;

 private:
  UserId id_;
  UniqueFd fd_;
  std::string address_;
  LineSplitter splitter_;
  std::deque<LineSplitter::Piece> lines_;
  FloodBudget budget_;
  OutputLimit limit_;
  std::deque<Message> out_;
  size_t sent_ = 0;  // of out_.front()
  size_t backlog_ = 0;
  // Declared last: its orderly close goes out before the socket closes.
  std::unique_ptr<TlsStream> tls_;
};

#endif  // CHAT_SERVER_LOOP_CONNECTION_H_
