/*
 * Settles TLS or plain once, in the constructor; from then on whether tls_ is set steers loading,
 * reloading and the making of transports.
 */
#include "server/loop/transport_factory.h"

#include <utility>

#include "server/loop/log.h"
#include "server/loop/plain_transport.h"

TransportFactory::TransportFactory(std::string cert_file, std::string key_file)
    : cert_file_(std::move(cert_file)) {
  // The certificate path alone decides: a key without one leaves the port plain.
  if (!cert_file_.empty()) {
    tls_ = std::make_unique<TlsContext>(cert_file_, std::move(key_file));
  }
}

Status TransportFactory::Load() {
  if (!tls_) return Status();
  Status s = tls_->Load();
  if (s.ok()) Log("TLS certificate " + cert_file_ + ": " + tls_->description());
  return s;
}

void TransportFactory::Reload() {
  Log(tls_ ? tls_->Reload() : "reload: nothing to reload without TLS");
}

std::unique_ptr<Transport> TransportFactory::Make(int fd,
                                                  std::string* error) const {
  if (tls_) return tls_->Accept(fd, error);
  // Leaves `*error` untouched.
  return std::make_unique<PlainTransport>(fd);
}
