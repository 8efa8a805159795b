#ifndef CHAT_CLIENT_DIALER_H_
#define CHAT_CLIENT_DIALER_H_

#include <string>
#include <string_view>

#include "client/status.h"
#include "client/tcp_conn.h"

/// Splits "host:port" at its last colon. A host holding a colon must be
/// in square brackets ("[::1]:8888"). Errors read
/// "address HOSTPORT: too many colons in address" and the like.
Status SplitHostPort(std::string_view hostport, std::string* host,
                     std::string* port);

/// Connects over TCP to "host:port". An empty host is the local system;
/// IP literals are used as they are; other names go through the system
/// resolver. Addresses are tried in turn; when both IP families are
/// found, the other family joins 300 ms after the first attempt began
/// (or at once when the first family has failed) and the first
/// connection to stand wins. The socket gets TCP_NODELAY and keep-alive
/// probes every 15 s. Errors read "dial tcp ...", e.g.
/// "dial tcp 127.0.0.1:8888: connect: connection refused".
Status Dial(std::string_view address, TcpConn* conn);

#endif  // CHAT_CLIENT_DIALER_H_
