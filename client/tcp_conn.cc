#include "client/tcp_conn.h"

#include <arpa/inet.h>
#include <errno.h>
#include <net/if.h>
#include <netinet/in.h>

#include <utility>

namespace {

std::string WithPort(std::string host, in_port_t port_be) {
  return host + ":" + std::to_string(ntohs(port_be));
}

// getsockname/getpeername as text; empty when the call fails.
std::string EndText(int fd, int (*get)(int, sockaddr*, socklen_t*)) {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  if (get(fd, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return "";
  return SocketAddressText(reinterpret_cast<sockaddr*>(&ss), len);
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
      host += if_indextoname(in6->sin6_scope_id, name)
                  ? std::string(name)
                  : std::to_string(in6->sin6_scope_id);
    }
    return WithPort("[" + host + "]", in6->sin6_port);
  }
  return "";
}

TcpConn::TcpConn(UniqueFd fd, std::string_view dialed)
    : fd_(std::move(fd)),
      local_(EndText(fd_.get(), ::getsockname)),
      remote_(EndText(fd_.get(), ::getpeername)) {
  if (remote_.empty()) remote_ = dialed;
}

ssize_t TcpConn::Read(char* buf, size_t size) {
  for (;;) {
    ssize_t n = ::recv(fd_.get(), buf, size, 0);
    if (n >= 0 || errno != EINTR) return n;
  }
}

Status TcpConn::Write(std::string_view data) {
  while (!data.empty()) {
    // MSG_NOSIGNAL: a peer that has gone is an error to report, not a
    // reason for the process to die.
    ssize_t n = ::send(fd_.get(), data.data(), data.size(), MSG_NOSIGNAL);
    if (n >= 0) {
      data.remove_prefix(static_cast<size_t>(n));
      continue;
    }
    if (errno == EINTR) continue;
    return Status::Error("write tcp " + local_ + "->" + remote_ + ": " +
                         SyscallErrorText("write", errno));
  }
  return Status();
}
