/*
 * Opens a listening TCP socket on a literal IP address and reports its port. `*port` and
 * `*listener` are written only when each step has succeeded.
 */
#include "harness/listener.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <sys/socket.h>

Status ListenOn(const std::string& ip, int backlog, UniqueFd* listener,
                uint16_t* port) {
  sockaddr_storage addr{};
  socklen_t len;
  int parsed;
  if (ip.find(':') != std::string::npos) {
    auto* a = reinterpret_cast<sockaddr_in6*>(&addr);
    a->sin6_family = AF_INET6;
    parsed = ::inet_pton(AF_INET6, ip.c_str(), &a->sin6_addr);
    len = sizeof *a;
  } else {
    auto* a = reinterpret_cast<sockaddr_in*>(&addr);
    a->sin_family = AF_INET;
    parsed = ::inet_pton(AF_INET, ip.c_str(), &a->sin_addr);
    len = sizeof *a;
  }
  if (parsed != 1) return Status::Error("listen: not an address: " + ip);
  UniqueFd s(::socket(addr.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!s.valid()) return Status::Error(SyscallErrorText("socket", errno));
  // The port is still zero from the initialisation of `addr`, which asks the system for a free
  // one. getsockname below then overwrites `addr` with the port chosen.
  if (::bind(s.get(), reinterpret_cast<sockaddr*>(&addr), len) != 0) {
    return Status::Error(SyscallErrorText("bind", errno));
  }
  if (::listen(s.get(), backlog) != 0 ||
      ::getsockname(s.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    return Status::Error(SyscallErrorText("listen", errno));
  }
  *port = ntohs(addr.ss_family == AF_INET6
                    ? reinterpret_cast<sockaddr_in6*>(&addr)->sin6_port
                    : reinterpret_cast<sockaddr_in*>(&addr)->sin_port);
  *listener = std::move(s);
  return Status();
}
