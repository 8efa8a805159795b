#ifndef CHAT_BASE_HOST_PORT_H_
#define CHAT_BASE_HOST_PORT_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "base/status.h"

/// Splits "host:port" at its last colon. A host holding a colon must be
/// in square brackets ("[::1]:8888"). Errors read
/// "address HOSTPORT: too many colons in address" and the like.
Status SplitHostPort(std::string_view hostport, std::string* host,
                     std::string* port);

/// "host:port", with an IPv6 host in square brackets: what SplitHostPort
/// takes apart.
std::string JoinHostPort(std::string_view host, int64_t port);

#endif  // CHAT_BASE_HOST_PORT_H_
