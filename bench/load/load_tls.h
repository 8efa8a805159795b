#ifndef CHAT_BENCH_LOAD_LOAD_TLS_H_
#define CHAT_BENCH_LOAD_LOAD_TLS_H_

#include <string>

#include "base/status.h"

typedef struct ssl_ctx_st SSL_CTX;

/// TLS for the load harness: a throw-away certificate for the servers
/// under load, and the settings of the harness's own clients.

/// Writes a self-signed certificate for localhost and its key (P-256)
/// into `dir`, as `*cert` and `*key`: made here, so that the harness
/// needs no openssl command.
Status MakeTlsFiles(const std::string& dir, std::string* cert,
                    std::string* key);

/// A client context for non-blocking connections: TLS 1.2 or newer,
/// partial writes retried from wherever the bytes have moved, and no
/// verification, since the harness measures the server, not itself.
/// Null, with the reason in `*error`, if OpenSSL fails.
SSL_CTX* NewClientTls(std::string* error);

#endif  // CHAT_BENCH_LOAD_LOAD_TLS_H_
