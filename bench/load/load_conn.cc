#include "bench/load/load_conn.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/socket.h>

#include <algorithm>
#include <climits>

#include "base/tls_error.h"

namespace {

ssize_t Recv(int fd, char* buf, size_t size) {
  for (;;) {
    ssize_t n = ::recv(fd, buf, size, MSG_DONTWAIT);
    if (n >= 0 || errno != EINTR) return n;
  }
}

ssize_t Send(int fd, const char* data, size_t size) {
  for (;;) {
    ssize_t n = ::send(fd, data, size, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n >= 0 || errno != EINTR) return n;
  }
}

// Binds `fd` to `source`, its port picked at connect() time, so that
// the ports are counted per pair of addresses and never run out.
int Bind(int fd, uint32_t source) {
  int on = 1;
  ::setsockopt(fd, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &on, sizeof on);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(source);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    return 0;
  }
  return errno;
}

int Connect(int fd, uint16_t port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  // A non-blocking connect is not restarted after a signal: it carries on
  // and reports through EPOLLOUT, as for EINPROGRESS.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    return 0;
  }
  return errno == EINTR ? EINPROGRESS : errno;
}

}  // namespace

LoadConn::~LoadConn() { SSL_free(ssl_); }

Status LoadConn::Open(uint16_t port, bool no_delay, bool* connecting,
                      uint32_t source) {
  fd_.Reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd_.valid()) return Status::Error(SyscallErrorText("socket", errno));
  if (source != 0) {
    if (int err = Bind(fd_.get(), source)) {
      return Status::Error(SyscallErrorText("bind", err));
    }
  }
  if (no_delay) {
    int on = 1;
    ::setsockopt(fd_.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  }
  int err = ::Connect(fd_.get(), port);
  if (err != 0 && err != EINPROGRESS) {
    return Status::Error(SyscallErrorText("connect", err));
  }
  *connecting = err != 0;
  return Status();
}

Status LoadConn::ConnectResult() {
  int err = 0;
  socklen_t len = sizeof err;
  ::getsockopt(fd_.get(), SOL_SOCKET, SO_ERROR, &err, &len);
  if (err != 0) return Status::Error(SyscallErrorText("connect", err));
  return Status();
}

Status LoadConn::StartTls(SSL_CTX* tls) {
  ssl_ = SSL_new(tls);
  if (ssl_ == nullptr || SSL_set_fd(ssl_, fd_.get()) != 1) {
    return Status::Error("TLS: " + TakeTlsError());
  }
  SSL_set_connect_state(ssl_);
  return Status();
}

Status LoadConn::Handshake(bool* done, bool* want_write) {
  ERR_clear_error();
  int r = SSL_do_handshake(ssl_);
  *done = r == 1;
  *want_write = false;
  if (*done) return Status();
  switch (SSL_get_error(ssl_, r)) {
    case SSL_ERROR_WANT_READ:
      return Status();
    case SSL_ERROR_WANT_WRITE:
      *want_write = true;
      return Status();
    default:
      return Status::Error("TLS handshake: " + TakeTlsError("closed"));
  }
}

Status LoadConn::Read(char* buf, size_t size, size_t* n, bool* closed) {
  *n = 0;
  *closed = false;
  if (ssl_ != nullptr) {
    ERR_clear_error();
    int r =
        SSL_read(ssl_, buf, static_cast<int>(std::min<size_t>(size, INT_MAX)));
    if (r > 0) {
      *n = static_cast<size_t>(r);
      return Status();
    }
    int error = SSL_get_error(ssl_, r);
    if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
      return Status();
    }
    *closed = true;
    return Status::Error(TakeTlsError("end of stream"));
  }
  ssize_t got = Recv(fd_.get(), buf, size);
  if (got < 0) {
    if (errno == EAGAIN) return Status();
    return Status::Error(SyscallErrorText("recv", errno));
  }
  if (got == 0) {
    *closed = true;
    return Status::Error("");
  }
  *n = static_cast<size_t>(got);
  return Status();
}

Status LoadConn::Write(const char* data, size_t size, size_t* n) {
  *n = 0;
  if (ssl_ != nullptr) {
    // Partial writes: each call takes what fits in whole records, and
    // a refused one is retried with the same bytes first.
    ERR_clear_error();
    int r = SSL_write(ssl_, data,
                      static_cast<int>(std::min<size_t>(size, INT_MAX)));
    if (r > 0) {
      *n = static_cast<size_t>(r);
      return Status();
    }
    int error = SSL_get_error(ssl_, r);
    if (error == SSL_ERROR_WANT_WRITE || error == SSL_ERROR_WANT_READ) {
      return Status();
    }
    return Status::Error("TLS write: " + TakeTlsError("closed"));
  }
  ssize_t sent = Send(fd_.get(), data, size);
  if (sent < 0) {
    if (errno == EAGAIN) return Status();
    return Status::Error(SyscallErrorText("send", errno));
  }
  *n = static_cast<size_t>(sent);
  return Status();
}
