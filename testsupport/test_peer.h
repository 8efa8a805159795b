#ifndef CHAT_TESTSUPPORT_TEST_PEER_H_
#define CHAT_TESTSUPPORT_TEST_PEER_H_

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

#include "base/unique_fd.h"
#include "testsupport/deadline.h"

/// A bare TCP connection to a server on loopback, for tests that need to
/// send what no client would: any bytes, a half close, a reset. Every
/// wait has a deadline.
class TestPeer {
 public:
  /// Connects to `host` ("127.0.0.1" or "::1") and `port`. A narrow
  /// peer offers a window of a few small segments, so that what the
  /// server sends it piles up on the server's side, not in the kernel's.
  /// From `source` (an IPv4 address such as "127.0.0.9"), if given: one
  /// host of many, as far as the server can tell.
  TestPeer(int port, const char* host = "127.0.0.1", bool narrow = false,
           const char* source = nullptr);

  bool connected() const { return fd_.valid(); }
  int fd() const { return fd_.get(); }
  /// This end as "IP:port": the name the server gives it at first.
  const std::string& address() const { return address_; }

  /// Sends every byte; false if the connection fails first.
  bool Send(std::string_view data);
  /// Reads until what has arrived holds `text` at or after byte `from`.
  bool WaitFor(std::string_view text, size_t from = 0,
               std::chrono::milliseconds timeout = kDeadline);
  /// Reads until the server ends the stream, in order or by reset.
  bool WaitForEnd(std::chrono::milliseconds timeout = kDeadline);
  /// Reads what has arrived, up to `max` bytes, without waiting; false
  /// once the server has ended the stream.
  bool ReadAvailable(size_t max = 65536);
  /// Sends what the socket takes of `data` now, without waiting: the
  /// bytes sent, or -1 when the connection has failed.
  ssize_t TrySend(std::string_view data);
  /// Whether the server has ended the stream, as far as read.
  bool ended() const { return ended_; }
  /// Everything received so far.
  const std::string& received() const { return received_; }

  /// Shuts down the sending side (FIN); the peer can still read.
  void ShutdownSending();
  /// Resets the connection (RST) and closes it.
  void Reset();
  /// Hands the socket over; this peer is left without one.
  UniqueFd TakeSocket() { return std::move(fd_); }

 private:
  /// Waits for and reads one chunk: false at the deadline or the end.
  bool ReadOnce(std::chrono::steady_clock::time_point deadline);

  UniqueFd fd_;
  std::string address_;
  std::string received_;
  bool ended_ = false;
};

#endif  // CHAT_TESTSUPPORT_TEST_PEER_H_
