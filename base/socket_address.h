#ifndef CHAT_BASE_SOCKET_ADDRESS_H_
#define CHAT_BASE_SOCKET_ADDRESS_H_

#include <sys/socket.h>

#include <string>

/// "IP:port" for an IPv4 or IPv6 socket address: IPv6 as "[addr]:port",
/// its zone as "[addr%zone]:port", an IPv4-mapped address as plain IPv4.
/// Empty for other families or a short `len`.
std::string SocketAddressText(const sockaddr* addr, socklen_t len);

#endif  // CHAT_BASE_SOCKET_ADDRESS_H_
