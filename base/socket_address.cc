/*
 * Formats a socket address as host and port, choosing the branch by family and by a length that
 * covers that family's struct. inet_ntop writes the host and WithPort adds the port; whatever
 * cannot be formatted ends as an empty string.
 */
#include "base/socket_address.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>

namespace {

std::string WithPort(std::string host, in_port_t port_be) {
  return host + ":" + std::to_string(ntohs(port_be));
}

}  // namespace

std::string SocketAddressText(const sockaddr* addr, socklen_t len) {
  char buf[INET6_ADDRSTRLEN];
  if (addr->sa_family == AF_INET && len >= sizeof(sockaddr_in)) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(addr);
    if (!inet_ntop(AF_INET, &in->sin_addr, buf, sizeof buf)) return "";
    return WithPort(buf, in->sin_port);
  }
  if (addr->sa_family == AF_INET6 && len >= sizeof(sockaddr_in6)) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(addr);
    // The IPv4 address is the last 4 of the 16 bytes.
    if (IN6_IS_ADDR_V4MAPPED(&in6->sin6_addr)) {
      // A dual-stack socket talking IPv4: show what the peer really is.
      if (!inet_ntop(AF_INET, &in6->sin6_addr.s6_addr[12], buf, sizeof buf))
        return "";
      return WithPort(buf, in6->sin6_port);
    }
    if (!inet_ntop(AF_INET6, &in6->sin6_addr, buf, sizeof buf)) return "";
    std::string host = buf;
    if (in6->sin6_scope_id != 0) {
      char name[IF_NAMESIZE];
      host += '%';
      // An index without an interface has no name, so the number itself is shown.
      host += if_indextoname(in6->sin6_scope_id, name)
                  ? std::string(name)
                  : std::to_string(in6->sin6_scope_id);
    }
    // The brackets keep the port's colon apart from those of the address.
    return WithPort("[" + host + "]", in6->sin6_port);
  }
  return "";
}
