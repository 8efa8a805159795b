#ifndef CHAT_TESTSUPPORT_FAKE_SERVER_H_
#define CHAT_TESTSUPPORT_FAKE_SERVER_H_

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "base/unique_fd.h"
#include "testsupport/deadline.h"

/// A chat server stand-in on a loopback address and an ephemeral port. It
/// takes one connection, records every byte received and sends what the
/// test tells it to.
class FakeServer {
 public:
  struct Options {
    const char* host = "127.0.0.1";  ///< or "::1"
    std::string greeting{};          ///< sent as soon as a client connects
    bool close_at_once = false;      ///< close right after the greeting
  };

  explicit FakeServer(Options options);
  FakeServer() : FakeServer(Options{}) {}
  ~FakeServer();
  FakeServer(const FakeServer&) = delete;
  FakeServer& operator=(const FakeServer&) = delete;

  int port() const { return port_; }
  /// The client's arguments to reach this server.
  std::string ip() const { return host_; }

  /// Waits until a client has connected.
  bool WaitForClient(std::chrono::milliseconds timeout = kDeadline);
  /// Waits until as many bytes as `expected` has have arrived; true if
  /// they are exactly `expected`.
  bool WaitForReceived(std::string_view expected,
                       std::chrono::milliseconds timeout = kDeadline);
  /// Waits until the client has closed its side or gone.
  bool WaitForClientGone(std::chrono::milliseconds timeout = kDeadline);
  /// Waits until at least `size` bytes have been received.
  bool WaitForReceivedSize(size_t size,
                           std::chrono::milliseconds timeout = kDeadline);
  /// Everything received so far.
  std::string Received();
  /// The client's address as "IP:port" (IPv6 in brackets).
  std::string PeerAddress();

  /// Sends bytes to the client (whole, or as far as the client takes),
  /// once it has connected.
  void Send(std::string_view data);
  /// Closes the connection in order (FIN).
  void Close();
  /// Resets the connection (RST): SO_LINGER with a zero time-out, then
  /// close.
  void Reset();

 private:
  void Serve();
  void Command(char command);  // runs `command` on the serving thread
  void SendNow(std::string_view data);

  std::string host_;
  Options options_;
  int port_ = 0;
  UniqueFd listener_;
  UniqueFd wake_read_;
  UniqueFd wake_write_;
  std::mutex mu_;
  std::condition_variable changed_;
  std::mutex send_mu_;      // held while conn_ is used or closed
  UniqueFd conn_;           // closed only by the serving thread
  bool connected_ = false;  // guarded by mu_
  bool gone_ = false;       // guarded by mu_
  int commands_done_ = 0;   // guarded by mu_
  std::string received_;    // guarded by mu_
  std::string peer_;        // guarded by mu_
  std::thread server_;
};

#endif  // CHAT_TESTSUPPORT_FAKE_SERVER_H_
