/*
 * Turns an IP text and a port into a listening TCP socket. The input is checked and resolved
 * numerically, then each resolved address is tried in turn until one can be bound and listened on.
 * The address actually bound is read back from the kernel for the caller.
 */
#include "server/loop/listener.h"

#include <errno.h>
#include <netdb.h>
#include <sys/socket.h>

#include "base/host_port.h"
#include "base/socket_address.h"
#include "server/loop/socket_options.h"

namespace {

// Binds and listens on one resolved address.
Status ListenOn(const addrinfo& ai, UniqueFd* listener) {
  // Both flags are set in the call that makes the socket, leaving no moment when it blocks or
  // could be inherited across an exec. The local owner closes it on each early return, so the
  // caller's descriptor is set only on success.
  UniqueFd fd(::socket(ai.ai_family,
                       ai.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                       ai.ai_protocol));
  if (!fd.valid()) return Status::Error(SyscallErrorText("socket", errno));
  // A restarted server must not wait for the old connections' TIME_WAIT;
  // a port with a live listener is still refused.
  SetReuseAddress(fd.get());
  if (::bind(fd.get(), ai.ai_addr, ai.ai_addrlen) != 0) {
    return Status::Error(SyscallErrorText("bind", errno));
  }
  if (::listen(fd.get(), SOMAXCONN) != 0) {
    return Status::Error(SyscallErrorText("listen", errno));
  }
  *listener = std::move(fd);
  return Status();
}

}  // namespace

Status Listen(const std::string& ip, int64_t port, UniqueFd* listener,
              std::string* address) {
  std::string host = ip;
  // "[::1]" becomes "::1", the form getaddrinfo takes. The size test keeps a lone "[" from
  // counting as both brackets.
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  std::string where = "listen tcp " + JoinHostPort(host, port) + ": ";
  if (port < 0 || port > 65535) {
    return Status::Error(where + "invalid port (use 0 to 65535)");
  }
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  // Numeric only: a listening address is never looked up by name.
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV | AI_NUMERICHOST;
  addrinfo* found = nullptr;
  std::string service = std::to_string(port);
  // A null host together with AI_PASSIVE gives the wildcard address.
  int rc = ::getaddrinfo(host.empty() ? nullptr : host.c_str(), service.c_str(),
                         &hints, &found);
  if (rc == EAI_NONAME) return Status::Error(where + "not an IP address");
  if (rc != 0) {
    return Status::Error(
        where + (rc == EAI_SYSTEM
                     ? SyscallErrorText("getaddrinfo", errno)
                     : "getaddrinfo: " + std::string(gai_strerror(rc))));
  }
  // The first address that works wins; the first failure is reported.
  Status first;
  for (addrinfo* ai = found; ai != nullptr; ai = ai->ai_next) {
    Status s = ListenOn(*ai, listener);
    if (s.ok()) {
      first = Status();
      break;
    }
    // Later failures do not replace the first, and a success above clears it.
    if (first.ok()) first = s;
  }
  ::freeaddrinfo(found);
  if (!first.ok()) return Status::Error(where + first.message());
  if (!listener->valid()) return Status::Error(where + "no address found");
  sockaddr_storage bound{};
  socklen_t len = sizeof bound;
  // With port 0 the number is chosen at bind time, so only the kernel can tell it.
  if (::getsockname(listener->get(), reinterpret_cast<sockaddr*>(&bound),
                    &len) != 0) {
    return Status::Error(where + SyscallErrorText("getsockname", errno));
  }
  *address = SocketAddressText(reinterpret_cast<sockaddr*>(&bound), len);
  return Status();
}
