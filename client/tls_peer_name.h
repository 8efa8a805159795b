#ifndef CHAT_CLIENT_TLS_PEER_NAME_H_
#define CHAT_CLIENT_TLS_PEER_NAME_H_

#include <string>
#include <string_view>

#include "base/status.h"

/// What the server's certificate must name for a TLS connection.
struct TlsPeerName {
  /// A host name ("chat.example.org"), or an IP address in its usual
  /// text form ("127.0.0.1", "::1").
  std::string text;
  /// An IP address: checked against the certificate's IP entries and
  /// never sent as the server name (SNI carries host names only).
  bool is_address = false;
};

/// The name to verify: `tls_name` (-tls-name) when given, else the host
/// the client dials (-ip, "[::1]" for IPv6). Brackets and an IPv6 zone
/// are dropped from an address. Fails with the text to show when there
/// is nothing to verify (the empty host of the local system) or the name
/// holds a zero byte.
Status ChooseTlsPeerName(std::string_view ip, std::string_view tls_name,
                         TlsPeerName* out);

#endif  // CHAT_CLIENT_TLS_PEER_NAME_H_
