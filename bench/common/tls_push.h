#ifndef CHAT_BENCH_COMMON_TLS_PUSH_H_
#define CHAT_BENCH_COMMON_TLS_PUSH_H_

#include <openssl/ssl.h>

#include <cstdint>
#include <string>

#include "base/status.h"
#include "harness/temp_dir.h"

/// The harness as a TLS server on loopback: a self-signed certificate for
/// 127.0.0.1, and the stream sent in TLS records.
class TlsPushServer {
 public:
  TlsPushServer() = default;
  ~TlsPushServer();
  TlsPushServer(const TlsPushServer&) = delete;
  TlsPushServer& operator=(const TlsPushServer&) = delete;

  /// Makes the certificate in a folder of its own and loads it.
  Status Open();
  /// The certificate, for the receivers to trust.
  const std::string& cert() const { return cert_; }

  /// Completes the handshake on the accepted `sock`, then sends `bytes`
  /// from `source` (a memory file of 1 MiB, over and over) in records as
  /// large as TLS allows, then new keys, which carry no data but make the
  /// socket readable once more. Leaves the connection open, as Push
  /// does; fails if the peer takes nothing for 30 seconds.
  Status Push(int sock, int source, int64_t bytes) const;

 private:
  TempDir folder_;
  std::string cert_;
  SSL_CTX* ctx_ = nullptr;
};

#endif  // CHAT_BENCH_COMMON_TLS_PUSH_H_
