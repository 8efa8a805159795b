#include "bench/common/loopback.h"

#include <errno.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/sendfile.h>
#include <sys/socket.h>

#include <algorithm>

#include "base/fd_io.h"
#include "harness/listener.h"

namespace {

constexpr size_t kPattern = size_t{1} << 20;

// accept4() retrying EINTR.
int Accept(int listener) {
  for (;;) {
    int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0 || errno != EINTR) return fd;
  }
}

// sendfile() retrying EINTR.
ssize_t SendFile(int out, int in, off_t* offset, size_t size) {
  for (;;) {
    ssize_t n = ::sendfile(out, in, offset, size);
    if (n >= 0 || errno != EINTR) return n;
  }
}

}  // namespace

Status MakePushSource(UniqueFd* fd) {
  fd->Reset(::memfd_create("chat-bench", MFD_CLOEXEC));
  if (!fd->valid()) return Status::Error(SyscallErrorText("memfd", errno));
  std::string text;
  text.reserve(kPattern);
  for (int i = 0; text.size() < kPattern; ++i) {
    text += "bench line " + std::to_string(i) +
            " the quick brown fox jumps over the lazy dog\n";
  }
  text.resize(kPattern - 1);
  text.push_back('\n');
  if (!WriteAll(fd->get(), text)) {
    return Status::Error(SyscallErrorText("write", errno));
  }
  return Status();
}

Status ListenLoopback(UniqueFd* listener, uint16_t* port) {
  return ListenOn("127.0.0.1", 16, listener, port);
}

Status AcceptBefore(int listener, Clock::time_point deadline, UniqueFd* conn) {
  Status s = WaitReady(listener, POLLIN, deadline);
  if (!s.ok()) return Status::Error("no connection: " + s.message());
  conn->Reset(Accept(listener));
  if (!conn->valid()) return Status::Error(SyscallErrorText("accept", errno));
  return Status();
}

Status Push(int sock, int source, int64_t bytes) {
  // A blocked send gives up instead of hanging the benchmark.
  timeval limit{30, 0};
  ::setsockopt(sock, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  off_t offset = 0;
  while (bytes > 0) {
    if (offset == static_cast<off_t>(kPattern)) offset = 0;
    size_t size = std::min<int64_t>(bytes, kPattern - offset);
    ssize_t n = SendFile(sock, source, &offset, size);
    if (n < 0) return Status::Error(SyscallErrorText("sendfile", errno));
    bytes -= n;
  }
  return Status();
}

Status ReceiveLines(int sock, int64_t lines, Clock::time_point deadline,
                    std::string* got) {
  char buf[65536];
  int64_t seen = std::count(got->begin(), got->end(), '\n');
  while (seen < lines) {
    Status s = WaitReady(sock, POLLIN, deadline);
    if (!s.ok()) {
      return Status::Error("received " + std::to_string(seen) + " of " +
                           std::to_string(lines) + " lines: " + s.message());
    }
    ssize_t n = ReadSome(sock, buf, sizeof buf);
    if (n < 0) return Status::Error(SyscallErrorText("recv", errno));
    if (n == 0) return Status::Error("the connection ended early");
    seen += std::count(buf, buf + n, '\n');
    got->append(buf, static_cast<size_t>(n));
  }
  return Status();
}

Status LoopbackServer::Open(LoopbackServer* server) {
  Status s = ListenLoopback(&server->listener, &server->port);
  if (!s.ok()) return s;
  return MakePushSource(&server->source);
}
