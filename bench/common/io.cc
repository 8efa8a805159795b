/*
 * Descriptor helpers for the harness: making pipes, waiting with a deadline, draining output and
 * single non-blocking socket calls. DrainPipe and ReadUntil do their waiting through WaitReady.
 * Interrupted splice, poll, recv and send calls are repeated here and do not reach the callers.
 */
#include "bench/common/io.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <climits>

#include "base/fd_io.h"

namespace {

// splice() retrying EINTR.
ssize_t Splice(int in, int out, size_t size, unsigned flags) {
  for (;;) {
    ssize_t n = ::splice(in, nullptr, out, nullptr, size, flags);
    if (n >= 0 || errno != EINTR) return n;
  }
}

}  // namespace

Status WaitReady(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    // Rounding up turns a remainder of 0.3 ms into a 1 ms poll; cut to 0, it would count as timed
    // out too early. Each pass computes it anew, so interruptions do not extend the deadline.
    auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return Status::Error("timed out");
    pollfd p{fd, events, 0};
    int r = ::poll(&p, 1,
                   static_cast<int>(std::min<int64_t>(left.count(), INT_MAX)));
    // This may also be a hang-up or an error, which poll reports unasked; the caller's next read
    // tells which.
    if (r > 0) return Status();
    if (r < 0 && errno != EINTR) {
      return Status::Error(SyscallErrorText("poll", errno));
    }
  }
}

Status MakePipe(UniqueFd* read_end, UniqueFd* write_end, int size) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    return Status::Error(SyscallErrorText("pipe2", errno));
  }
  read_end->Reset(fds[0]);
  write_end->Reset(fds[1]);
  if (size > 0 && ::fcntl(fds[1], F_SETPIPE_SZ, size) < 0) {
    return Status::Error(SyscallErrorText("F_SETPIPE_SZ", errno));
  }
  return Status();
}

Status OpenDevNull(UniqueFd* fd) {
  fd->Reset(::open("/dev/null", O_WRONLY | O_CLOEXEC));
  if (!fd->valid()) return Status::Error(SyscallErrorText("open", errno));
  return Status();
}

// Adds to *count without resetting it, so a second call continues the first. One splice takes up
// to 1 MiB, so the count can pass want. A pipe that ends early still returns success, so the
// caller has to compare the count.
Status DrainPipe(int fd, int64_t want, Clock::duration stall, int64_t* count) {
  UniqueFd null;
  Status opened = OpenDevNull(&null);
  if (!opened.ok()) return opened;
  while (*count < want) {
    ssize_t n = Splice(fd, null.get(), size_t{1} << 20, SPLICE_F_NONBLOCK);
    if (n > 0) {
      *count += n;
      continue;
    }
    if (n == 0) return Status();  // no writer left
    if (errno != EAGAIN)
      return Status::Error(SyscallErrorText("splice", errno));
    Status s = WaitReady(fd, POLLIN, Clock::now() + stall);
    if (!s.ok()) {
      return Status::Error("output stalled after " + std::to_string(*count) +
                           " bytes: " + s.message());
    }
  }
  return Status();
}

Status ReadUntil(int fd, std::string_view text, Clock::time_point deadline,
                 std::string* seen) {
  char buf[4096];
  // Searching all of seen finds a text split between two reads; bytes after it may have been read
  // as well.
  while (seen->find(text) == std::string::npos) {
    Status s = WaitReady(fd, POLLIN, deadline);
    if (!s.ok()) return s;
    ssize_t n = ReadSome(fd, buf, sizeof buf);
    if (n < 0) return Status::Error(SyscallErrorText("read", errno));
    if (n == 0) return Status::Error("ended before the expected text");
    seen->append(buf, static_cast<size_t>(n));
  }
  return Status();
}

ssize_t ReceiveNow(int fd, char* buf, size_t size) {
  for (;;) {
    ssize_t n = ::recv(fd, buf, size, MSG_DONTWAIT);
    if (n >= 0 || errno != EINTR) return n;
  }
}

ssize_t SendNow(int fd, const char* data, size_t size) {
  for (;;) {
    // MSG_NOSIGNAL makes sending on a closed connection fail with EPIPE instead of raising
    // SIGPIPE, which by default would end the harness.
    ssize_t n = ::send(fd, data, size, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n >= 0 || errno != EINTR) return n;
  }
}

Status WriteAllOf(int fd, std::string_view data) {
  if (!WriteAll(fd, data))
    return Status::Error(SyscallErrorText("write", errno));
  return Status();
}
