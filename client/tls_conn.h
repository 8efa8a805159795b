#ifndef CHAT_CLIENT_TLS_CONN_H_
#define CHAT_CLIENT_TLS_CONN_H_

#include <openssl/ssl.h>
#include <sys/types.h>

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "base/mutex.h"
#include "base/status.h"
#include "base/thread_annotations.h"
#include "base/unique_fd.h"
#include "client/connection.h"
#include "client/tcp_conn.h"
#include "client/tls_peer_name.h"
#include "client/tls_waiters.h"

/// How to speak TLS to the server: the -tls options.
struct TlsOptions {
  bool enabled = false;
  /// The file of certificates to trust instead of the system's; empty
  /// for the system's.
  std::string ca_file;
  /// The name the certificate must carry; empty for the host dialed.
  std::string name;
};

/// What a TLS client needs before it connects anywhere: TLS 1.2 or
/// newer, OpenSSL's default ciphers, the certificates to trust, and
/// verification of the server always on.
class TlsClientContext {
 public:
  /// Loads the trusted certificates (the system's, or those of
  /// `ca_file`); fails with the text to show.
  static Status Make(const std::string& ca_file,
                     std::unique_ptr<TlsClientContext>* out);
  ~TlsClientContext();
  TlsClientContext(const TlsClientContext&) = delete;
  TlsClientContext& operator=(const TlsClientContext&) = delete;

  SSL_CTX* get() const { return ctx_; }

 private:
  explicit TlsClientContext(SSL_CTX* ctx) : ctx_(ctx) {}
  SSL_CTX* const ctx_;
};

/// A TLS connection over an open TCP connection, which it takes over.
/// One flow reads while another writes: every call into OpenSSL is made
/// under one lock, on a non-blocking socket; a flow that has to wait
/// sleeps in poll() without the lock, so that neither ever waits for the
/// other's socket. A server that stops reading therefore stalls the
/// writer alone; the reader goes on.
class TlsConn final : public Connection {
 public:
  /// How long the server has to complete the handshake.
  static constexpr std::chrono::seconds kHandshakeLimit{10};

  /// Runs the handshake over `tcp`, verifying the server's certificate
  /// chain and `peer`. On failure the text names the server's address
  /// and a plain reason: "tls 127.0.0.1:8888: certificate verify failed:
  /// self-signed certificate", "... hostname mismatch", "... IP address
  /// mismatch", "... handshake failed: wrong version number".
  static Status Handshake(const TlsClientContext& context, TcpConn tcp,
                          const TlsPeerName& peer,
                          std::unique_ptr<TlsConn>* out);
  ~TlsConn() override;

  /// Blocks until bytes arrive: their count (at most `size`), 0 at the
  /// end of the stream (the server's close_notify, or the connection
  /// closed without it), -1 on error (errno set). Takes every record
  /// already received, up to `size`, in one call.
  ssize_t Read(char* buf, size_t size) override;

  /// "read tcp LOCAL->REMOTE: read: <reason>" for a failed system call,
  /// "read tcp LOCAL->REMOTE: tls: <OpenSSL's reason>" otherwise.
  std::string ReadErrorText(int error) const override;

  /// Sends every byte of `data` as TLS records, or fails with "write tcp
  /// LOCAL->REMOTE: write: <reason>" for a failed system call, "write tcp
  /// LOCAL->REMOTE: tls: <OpenSSL's reason>" otherwise.
  Status Write(std::string_view data) override;

  /// Shuts the socket down and wakes both flows.
  void Shutdown() override;

 private:
  TlsConn(TcpConn tcp, SSL* ssl);

  // Sleeps until the socket is ready for `want` or `side`'s bell rings.
  // False when poll() fails, with errno set.
  bool Sleep(TlsWaiters::Side side, TlsWaiters::Want want);
  // Rings the bell of `side`.
  void Ring(TlsWaiters::Side side);

  TcpConn tcp_;
  // Wakes a sleeping flow: one per side, so that neither drains the
  // other's wake-up.
  UniqueFd bells_[2];
  Mutex mu_;
  SSL* const ssl_ PT_GUARDED_BY(mu_);
  TlsWaiters waiters_ GUARDED_BY(mu_);
  // The reader's alone.
  std::string read_error_;  // OpenSSL's reason for the failed read
  ssize_t held_ = 1;        // an end or an error seen after some bytes
  int held_errno_ = 0;
};

#endif  // CHAT_CLIENT_TLS_CONN_H_
