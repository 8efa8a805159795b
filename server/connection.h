#ifndef CHAT_SERVER_CONNECTION_H_
#define CHAT_SERVER_CONNECTION_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/status.h"
#include "base/unique_fd.h"
#include "server/chat_room.h"
#include "server/line_splitter.h"

/// One client's socket, the bytes it has sent that do not yet make a
/// line, and the bytes waiting to go out to it.
class Connection {
 public:
  using Clock = std::chrono::steady_clock;

  Connection(UserId id, UniqueFd fd, std::string address);

  UserId id() const { return id_; }
  int fd() const { return fd_.get(); }
  /// The peer as "IP:port".
  const std::string& address() const { return address_; }

  /// The request lines being cut from what the peer sends.
  LineSplitter& splitter() { return splitter_; }

  /// Appends `text` to the output; refuses (false, nothing queued) when
  /// the bytes waiting would then pass `limit`.
  bool Queue(std::string_view text, size_t limit);

  /// Sends what the socket takes of the output now. Fails with the
  /// system's text when the connection is broken.
  Status Flush();

  /// Bytes queued and not yet sent.
  size_t backlog() const { return out_.size() - sent_; }

  /// Whether the peer may still send: false after its end of stream.
  bool reading = true;
  /// The epoll events the loop watches on the socket.
  uint32_t events = 0;
  /// Whether the connection waits in the loop's list of ones to flush.
  bool flush_pending = false;
  /// Whether the connection is to be closed at the loop's next chance.
  bool doomed = false;
  /// For a peer that has stopped sending: when to give up on the rest of
  /// the output.
  Clock::time_point close_deadline{};

 private:
  UserId id_;
  UniqueFd fd_;
  std::string address_;
  LineSplitter splitter_;
  std::string out_;  // bytes before sent_ are gone already
  size_t sent_ = 0;
};

#endif  // CHAT_SERVER_CONNECTION_H_
