#ifndef CHAT_SERVER_LOOP_TRANSPORT_FACTORY_H_
#define CHAT_SERVER_LOOP_TRANSPORT_FACTORY_H_

#include <memory>
#include <string>

#include "base/status.h"
#include "server/loop/transport.h"
#include "server/tls/tls_context.h"

/// The one place that knows whether the port speaks TLS: it makes each
/// accepted socket's transport, plain or TLS, and keeps the certificate
/// the TLS ones are made with.
class TransportFactory {
 public:
  /// TLS with the certificate chain and key in these PEM files; plain
  /// when both are empty.
  TransportFactory(std::string cert_file, std::string key_file);

  /// Reads the TLS files, if any, and logs what they hold.
  Status Load();
  /// Reads them again, as a reload signal asks, and logs how that went.
  void Reload();
  /// Whether a line sent before the transport would reach a person:
  /// not over TLS, where a client would take it for a broken record.
  bool plain() const { return tls_ == nullptr; }

  /// The transport for the newly accepted socket `fd`, which it does not
  /// own; null (with the reason in `*error`) if it cannot be made.
  std::unique_ptr<Transport> Make(int fd, std::string* error) const;

 private:
  std::unique_ptr<TlsContext> tls_;
  std::string cert_file_;
};

#endif  // CHAT_SERVER_LOOP_TRANSPORT_FACTORY_H_
