#ifndef CHAT_TESTSUPPORT_TLS_TEST_SERVER_H_
#define CHAT_TESTSUPPORT_TLS_TEST_SERVER_H_

#include <openssl/ssl.h>

#include <chrono>
#include <string>
#include <string_view>

#include "base/unique_fd.h"
#include "testsupport/deadline.h"

/// A TLS server on a loopback address and an ephemeral port, driven step
/// by step from the test's own thread: it takes one client and reads only
/// when told to, so that a test can have it stop reading while it sends.
/// Every step is bounded by the deadline.
class TlsTestServer {
 public:
  /// Serves with the certificate and key in `cert` and `key` (PEM files)
  /// on `host` ("127.0.0.1" or "::1").
  TlsTestServer(const std::string& cert, const std::string& key,
                const char* host = "127.0.0.1");
  ~TlsTestServer();
  TlsTestServer(const TlsTestServer&) = delete;
  TlsTestServer& operator=(const TlsTestServer&) = delete;

  int port() const { return port_; }
  /// The client's -ip value for this server ("[::1]" for IPv6).
  std::string ip() const;

  /// Before Accept: the newest TLS version to speak (TLS1_2_VERSION...).
  void SetMaxVersion(int version);

  /// Takes one client and completes the handshake; false, with the
  /// reason in error(), when either fails.
  bool Accept();
  /// Sends every byte in TLS records; false when the connection fails or
  /// stalls until the deadline.
  bool Send(std::string_view data);
  /// Sends bytes as they are, outside TLS.
  bool SendRaw(std::string_view data);
  /// Reads until at least `size` bytes have arrived in all.
  bool ReceiveAtLeast(size_t size);
  /// Everything received so far.
  const std::string& received() const { return received_; }
  /// With TLS 1.3: new keys for what it sends, and asks the client to
  /// change its own (sent with the next records).
  bool KeyUpdate();
  /// Ends the connection in order: close_notify, then close.
  void CloseNotify();
  /// Closes the TCP connection without close_notify.
  void Cut();
  /// Resets the TCP connection.
  void Reset();
  /// Why the last step failed.
  const std::string& error() const { return error_; }

 private:
  bool Failed(const std::string& what);

  std::string host_;
  int port_ = 0;
  UniqueFd listener_;
  UniqueFd conn_;
  SSL_CTX* ctx_ = nullptr;
  SSL* ssl_ = nullptr;
  std::string received_;
  std::string error_;
};

#endif  // CHAT_TESTSUPPORT_TLS_TEST_SERVER_H_
