#ifndef CHAT_SERVER_TLS_TLS_CONTEXT_H_
#define CHAT_SERVER_TLS_TLS_CONTEXT_H_

#include <memory>
#include <string>

#include "base/status.h"
#include "server/tls/tls_stream.h"

typedef struct ssl_ctx_st SSL_CTX;

/// The largest certificate message a client takes by default (OpenSSL's
/// SSL_MAX_CERT_LIST_DEFAULT): a larger chain is refused at load.
inline constexpr size_t kMaxCertificateMessage = 100 * 1024;

/// The server's side of TLS: its certificate chain and key, read from
/// two PEM files, and the settings every handshake is made with (TLS 1.2
/// or newer, OpenSSL's default ciphers, no renegotiation). Reading the
/// files again swaps in what they hold for the handshakes to come;
/// connections already made keep what they began with.
class TlsContext {
 public:
  TlsContext(std::string cert_file, std::string key_file);
  ~TlsContext();
  TlsContext(const TlsContext&) = delete;
  TlsContext& operator=(const TlsContext&) = delete;

  /// Reads the files. On failure the error names the file and what is
  /// wrong with it, and what was loaded before (if anything) stays. The
  /// certificate file holds the server's certificate, then its chain,
  /// each certificate issued by the next, all of them making a message
  /// a client accepts (kMaxCertificateMessage).
  Status Load();
  /// Reads the files again, as a reload signal asks, and says how that
  /// went, for the log.
  std::string Reload();
  /// What the certificate in use is, for the log: its subject and when
  /// it expires, as "CN=localhost, valid until Dec 17 22:50:01 2026 GMT".
  const std::string& description() const { return description_; }

  /// A TLS stream for a newly accepted socket, its handshake not begun;
  /// null (with the reason in `*error`) before a successful Load().
  std::unique_ptr<TlsStream> Accept(int fd, std::string* error) const;

 private:
  std::string cert_file_, key_file_;
  SSL_CTX* ctx_ = nullptr;
  std::string description_;
};

#endif  // CHAT_SERVER_TLS_TLS_CONTEXT_H_
