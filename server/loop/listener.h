#ifndef CHAT_SERVER_LOOP_LISTENER_H_
#define CHAT_SERVER_LOOP_LISTENER_H_

#include <cstdint>
#include <string>

#include "base/status.h"
#include "base/unique_fd.h"

/// Opens a non-blocking, close-on-exec TCP socket listening on `ip`
/// (an IPv4 or IPv6 address, IPv6 with or without brackets; empty: every
/// interface) and `port`
/// (0: a free port the system picks). Sets `*address` to "IP:port" as
/// bound. Errors read like "listen tcp 127.0.0.1:8888: bind: address
/// already in use".
Status Listen(const std::string& ip, int64_t port, UniqueFd* listener,
              std::string* address);

#endif  // CHAT_SERVER_LOOP_LISTENER_H_
