#include "client/tcp_conn.h"

#include <errno.h>

#include <utility>

#include "base/socket_address.h"

namespace {

// getsockname/getpeername as text; empty when the call fails.
std::string EndText(int fd, int (*get)(int, sockaddr*, socklen_t*)) {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  if (get(fd, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return "";
  return SocketAddressText(reinterpret_cast<sockaddr*>(&ss), len);
}

}  // namespace

// fd_ is declared first and so initialised first; the address lookups depend on that order.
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

std::string TcpConn::ReadErrorText(int error) const {
  return "read tcp " + local_ + "->" + remote_ + ": " +
         SyscallErrorText("read", error);
}

Status TcpConn::Write(std::string_view data) {
  // send may take only part: of 10 bytes with 4 taken, the next pass sends the other 6. Empty data
  // succeeds without a call.
  while (!data.empty()) {
    // MSG_NOSIGNAL: a peer that has gone is an error to report, not a
    // reason for the process to die.
    ssize_t n = ::send(fd_.get(), data.data(), data.size(), MSG_NOSIGNAL);
    if (n >= 0) {
      data.remove_prefix(static_cast<size_t>(n));
      continue;
    }
    if (errno == EINTR) continue;
    // Bytes taken by earlier passes stay sent.
    return Status::Error(WriteErrorText("write", errno));
  }
  return Status();
}

std::string TcpConn::WriteErrorText(const char* syscall, int error) const {
  return "write tcp " + local_ + "->" + remote_ + ": " +
         SyscallErrorText(syscall, error);
}

void TcpConn::Shutdown() {
  // Fails only on a socket that is no longer connected: nothing waits.
  (void)::shutdown(fd_.get(), SHUT_RDWR);
}
