#ifndef CHAT_CLIENT_CONNECTOR_H_
#define CHAT_CLIENT_CONNECTOR_H_

#include <cstdint>
#include <memory>
#include <string>

#include "base/status.h"
#include "client/connection.h"
#include "client/tls_conn.h"
#include "client/tls_peer_name.h"

/// Makes connections to the chat server as the command line asks, as
/// often as needed: TCP to "serverIp:serverPort", then, with TLS, a
/// handshake that verifies the server anew every time.
class Connector {
 public:
  /// Checks what TLS needs before anything goes on the network (the name
  /// to verify, the certificates to trust); fails with the text to show.
  static Status Make(const std::string& serverIp, int64_t serverPort,
                     const TlsOptions& tls, std::unique_ptr<Connector>* out);

  /// One connection, or the text to show: "dial tcp ..." or "tls ...".
  Status Connect(std::unique_ptr<Connection>* out) const;

  /// "serverIp:serverPort", as the user gave them.
  const std::string& address() const { return address_; }

 private:
  Connector() = default;

  std::string address_;
  bool tls_ = false;
  TlsPeerName peer_;
  std::unique_ptr<TlsClientContext> context_;
};

#endif  // CHAT_CLIENT_CONNECTOR_H_
