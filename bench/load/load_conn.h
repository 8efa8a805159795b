#ifndef CHAT_BENCH_LOAD_LOAD_CONN_H_
#define CHAT_BENCH_LOAD_LOAD_CONN_H_

#include <cstddef>
#include <cstdint>

#include "base/status.h"
#include "base/unique_fd.h"

typedef struct ssl_st SSL;
typedef struct ssl_ctx_st SSL_CTX;

/// The socket of one of the load harness's connections to a server on
/// loopback, non-blocking, in plain text or TLS: every system call and
/// OpenSSL call on it, so that the run only counts and schedules. Errors
/// say what failed, for the run to say which connection.
class LoadConn {
 public:
  LoadConn() = default;
  LoadConn(const LoadConn&) = delete;
  LoadConn& operator=(const LoadConn&) = delete;
  ~LoadConn();

  int fd() const { return fd_.get(); }
  bool tls() const { return ssl_ != nullptr; }

  /// Starts connecting to 127.0.0.1:`port`; `*connecting` while it goes
  /// on (the socket then turns writable). With `no_delay`, what is
  /// written goes at once, as chat-client sends a line. A `source`
  /// (host order, 0: the kernel's choice) is the loopback address it
  /// comes from.
  Status Open(uint16_t port, bool no_delay, bool* connecting,
              uint32_t source = 0);
  /// How the connecting ended, once the socket is writable.
  Status ConnectResult();
  /// Begins the client's side of a TLS handshake with `tls`.
  Status StartTls(SSL_CTX* tls);
  /// Goes on with the handshake: `*done`, or what it waits for.
  Status Handshake(bool* done, bool* want_write);
  /// Reads into `buf`: `*n` bytes, 0 when nothing more has come. With
  /// `*closed`, the server ended the connection (with TLS, the error
  /// says how).
  Status Read(char* buf, size_t size, size_t* n, bool* closed);
  /// Writes from `data`: `*n` bytes taken, 0 when the socket is full.
  Status Write(const char* data, size_t size, size_t* n);

 private:
  UniqueFd fd_;
  SSL* ssl_ = nullptr;
};

#endif  // CHAT_BENCH_LOAD_LOAD_CONN_H_
