#ifndef CHAT_BENCH_LOAD_LOAD_TLS_H_
#define CHAT_BENCH_LOAD_LOAD_TLS_H_

#include <memory>
#include <string>

#include "base/status.h"

typedef struct ssl_ctx_st SSL_CTX;

/// TLS for the load harness: a throw-away certificate for the servers
/// under load, and the settings of the harness's own clients.

/// Writes a self-signed certificate for localhost and its key into
/// `dir`, as `*cert` and `*key`.
Status MakeTlsFiles(const std::string& dir, std::string* cert,
                    std::string* key);

struct FreeSslCtx {
  void operator()(SSL_CTX* ctx) const;
};

/// The settings of the harness's TLS clients, freed with their owner.
using ClientTls = std::unique_ptr<SSL_CTX, FreeSslCtx>;

/// A client context for non-blocking connections: TLS 1.2 or newer,
/// partial writes retried from wherever the bytes have moved, and no
/// verification, since the harness measures the server, not itself.
Status NewClientTls(ClientTls* tls);

#endif  // CHAT_BENCH_LOAD_LOAD_TLS_H_
