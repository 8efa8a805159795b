/*
 * Splits connecting into a one-time preparation and a repeatable dial: Make settles the address
 * and, with TLS, the peer name and the context, and Connect reuses them for each new connection.
 * Both set `out` only on success.
 */
#include "client/connector.h"

#include <utility>

#include "client/dialer.h"
#include "client/tcp_conn.h"

Status Connector::Make(const std::string& serverIp, int64_t serverPort,
                       const TlsOptions& tls, std::unique_ptr<Connector>* out) {
  std::unique_ptr<Connector> connector(new Connector);
  connector->address_ = serverIp + ":" + std::to_string(serverPort);
  connector->tls_ = tls.enabled;
  if (tls.enabled) {
    Status ready = ChooseTlsPeerName(serverIp, tls.name, &connector->peer_);
    if (ready.ok()) {
      ready = TlsClientContext::Make(tls.ca_file, &connector->context_);
    }
    if (!ready.ok()) return ready;
  }
  *out = std::move(connector);
  return Status();
}

Status Connector::Connect(std::unique_ptr<Connection>* out) const {
  TcpConn tcp;
  Status dialed = Dial(address_, &tcp);
  if (!dialed.ok()) return dialed;
  // Without TLS `context_` is null, so this branch has to return before the handshake below
  // dereferences it.
  if (!tls_) {
    *out = std::make_unique<TcpConn>(std::move(tcp));
    return Status();
  }
  std::unique_ptr<TlsConn> secured;
  Status handshake =
      TlsConn::Handshake(*context_, std::move(tcp), peer_, &secured);
  if (!handshake.ok()) return handshake;
  *out = std::move(secured);
  return Status();
}
