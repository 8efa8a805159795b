/*
 * Runs the server half of a TLS connection in blocking steps on the calling thread. The
 * constructor listens and loads the certificate and key; Accept then sets up conn_ and ssl_, which
 * the sending, receiving and closing steps work on, so it must come first. A failing step leaves
 * its reason in error_, and one stored by the constructor makes Accept refuse at once.
 */
#include "testsupport/tls_test_server.h"

#include <errno.h>
#include <openssl/err.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <cstdio>
#include <cstdlib>

#include "base/status.h"
#include "base/tls_error.h"
#include "harness/listener.h"
#include "testsupport/must.h"

namespace {

// Every blocking call on the connection gives up at the deadline.
void SetTimeouts(int fd) {
  timeval limit{};
  limit.tv_sec = kDeadline.count() / 1000;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
}

}  // namespace

TlsTestServer::TlsTestServer(const std::string& cert, const std::string& key,
                             const char* host)
    : host_(host) {
  uint16_t port = 0;
  Must(ListenOn(host_, 8, &listener_, &port), "tls test server: listen");
  port_ = port;
  ctx_ = SSL_CTX_new(TLS_server_method());
  if (ctx_ == nullptr ||
      SSL_CTX_use_certificate_chain_file(ctx_, cert.c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(ctx_, key.c_str(), SSL_FILETYPE_PEM) != 1) {
    error_ = "certificate or key: " + TakeTlsError();
  }
}

TlsTestServer::~TlsTestServer() {
  SSL_free(ssl_);
  SSL_CTX_free(ctx_);
}

std::string TlsTestServer::ip() const {
  return host_.find(':') != std::string::npos ? "[" + host_ + "]" : host_;
}

// Returns false whatever the reason, so that a step can record it and fail in one statement.
bool TlsTestServer::Failed(const std::string& what) {
  error_ = what + ": " + TakeTlsError(ErrnoText(errno));
  return false;
}

bool TlsTestServer::Accept() {
  if (!error_.empty()) return false;
  pollfd fd = {listener_.get(), POLLIN, 0};
  // Bounds the wait before accept4 could block; a timeout (0) and an error (-1) both count as no
  // client.
  if (::poll(&fd, 1, static_cast<int>(kDeadline.count())) != 1) {
    error_ = "no client came";
    return false;
  }
  conn_.Reset(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
  if (!conn_.valid()) return Failed("accept");
  SetTimeouts(conn_.get());
  ssl_ = SSL_new(ctx_);
  if (ssl_ == nullptr || SSL_set_fd(ssl_, conn_.get()) != 1) {
    return Failed("SSL_new");
  }
  // Empties this thread's OpenSSL error queue, so that a failed handshake does not report an error
  // left by earlier calls.
  ERR_clear_error();
  if (SSL_accept(ssl_) != 1) return Failed("handshake");
  return true;
}

void TlsTestServer::SetMaxVersion(int version) {
  SSL_CTX_set_max_proto_version(ctx_, version);
}

bool TlsTestServer::KeyUpdate() {
  return SSL_key_update(ssl_, SSL_KEY_UPDATE_REQUESTED) == 1 ||
         Failed("key update");
}

bool TlsTestServer::Send(std::string_view data) {
  while (!data.empty()) {
    size_t n = 0;
    if (SSL_write_ex(ssl_, data.data(), data.size(), &n) != 1) {
      return Failed("send");
    }
    data.remove_prefix(n);
  }
  return true;
}

bool TlsTestServer::SendRaw(std::string_view data) {
  while (!data.empty()) {
    // With MSG_NOSIGNAL a connection the client has closed gives EPIPE here instead of a SIGPIPE
    // that would end the test.
    ssize_t n = ::send(conn_.get(), data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return Failed("send");
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

bool TlsTestServer::ReceiveAtLeast(size_t size) {
  char buffer[65536];
  // The size is a total: with 10 bytes already held, asking for 15 waits for 5 more.
  while (received_.size() < size) {
    size_t n = 0;
    if (SSL_read_ex(ssl_, buffer, sizeof buffer, &n) != 1) {
      return Failed("receive");
    }
    received_.append(buffer, n);
  }
  return true;
}

void TlsTestServer::CloseNotify() {
  // Sends close_notify without waiting for the client's; it needs the socket still open.
  SSL_shutdown(ssl_);
  conn_.Reset();
}

void TlsTestServer::Cut() { conn_.Reset(); }

void TlsTestServer::Reset() {
  // Lingering for zero seconds makes the close send RST instead of FIN.
  linger l = {1, 0};
  ::setsockopt(conn_.get(), SOL_SOCKET, SO_LINGER, &l, sizeof l);
  conn_.Reset();
}
