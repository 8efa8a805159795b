#include "bench/common/tls_push.h"

#include <errno.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>

#include "base/tls_error.h"
#include "harness/certificate.h"

namespace {

constexpr size_t kPattern = size_t{1} << 20;  // the push source's size

}  // namespace

TlsPushServer::~TlsPushServer() { SSL_CTX_free(ctx_); }

Status TlsPushServer::Open() {
  Status s = folder_.Make("chat-bench-tls");
  if (!s.ok()) return s;
  cert_ = folder_.path() + "/cert.pem";
  const std::string key = folder_.path() + "/key.pem";
  CertificateRequest request;
  request.common_name = "127.0.0.1";
  request.names = {"IP:127.0.0.1"};
  s = MakeCertificate(request, cert_, key);
  if (!s.ok()) return s;
  ctx_ = SSL_CTX_new(TLS_server_method());
  if (ctx_ == nullptr ||
      SSL_CTX_use_certificate_chain_file(ctx_, cert_.c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(ctx_, key.c_str(), SSL_FILETYPE_PEM) != 1) {
    return Status::Error("tls: " + TakeTlsError());
  }
  return Status();
}

Status TlsPushServer::Push(int sock, int source, int64_t bytes) const {
  // A blocked call gives up instead of hanging the benchmark.
  timeval limit{30, 0};
  ::setsockopt(sock, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  ::setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  void* map = ::mmap(nullptr, kPattern, PROT_READ, MAP_SHARED, source, 0);
  if (map == MAP_FAILED) return Status::Error(SyscallErrorText("mmap", errno));
  const char* data = static_cast<const char*>(map);
  SSL* ssl = SSL_new(ctx_);
  Status result;
  if (ssl == nullptr || SSL_set_fd(ssl, sock) != 1 || SSL_accept(ssl) != 1) {
    result = Status::Error("tls handshake: " + TakeTlsError());
  }
  while (result.ok() && bytes > 0) {
    size_t size = static_cast<size_t>(std::min<int64_t>(bytes, kPattern));
    size_t n = 0;
    if (SSL_write_ex(ssl, data, size, &n) != 1) {
      result = Status::Error("tls write: " + TakeTlsError(ErrnoText(errno)));
      break;
    }
    bytes -= static_cast<int64_t>(n);
  }
  // A receiver that waits for the socket before it looks at the records
  // OpenSSL already holds (ncat) shows the last of them only when
  // something more arrives: new keys are something, and no data.
  if (result.ok() && SSL_version(ssl) == TLS1_3_VERSION &&
      SSL_key_update(ssl, SSL_KEY_UPDATE_NOT_REQUESTED) == 1) {
    SSL_do_handshake(ssl);
  }
  SSL_free(ssl);
  ::munmap(map, kPattern);
  return result;
}
