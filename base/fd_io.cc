/*
 * Loops around read, write and poll that restart a call cut short by a signal, so callers see only
 * real results or failures; the functions share no state.
 */
#include "base/fd_io.h"

#include <errno.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdint>

ssize_t ReadSome(int fd, void* buf, size_t size) {
  for (;;) {
    ssize_t n = ::read(fd, buf, size);
    if (n >= 0 || errno != EINTR) return n;
  }
}

bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n >= 0) {
      // Only the bytes taken are dropped: if 3 of 10 are written, the next pass offers the other
      // 7.
      data.remove_prefix(static_cast<size_t>(n));
      continue;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      // Another process may have made a shared terminal or pipe
      // non-blocking; wait until it takes bytes again.
      pollfd p{fd, POLLOUT, 0};
      if (::poll(&p, 1, -1) >= 0 || errno == EINTR) continue;
    }
    return false;
  }
  return true;
}

int PollUntil(pollfd* fds, nfds_t n,
              std::optional<std::chrono::steady_clock::time_point> until) {
  for (;;) {
    int timeout = -1;
    if (until) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(
          *until - std::chrono::steady_clock::now());
      // Recomputed after each interruption. Rounding up makes 0.4 ms left a wait of 1 ms instead
      // of a busy loop at 0; a past deadline gives 0, never the endless -1.
      timeout = static_cast<int>(std::clamp<int64_t>(left.count(), 0, INT_MAX));
    }
    int r = ::poll(fds, n, timeout);
    if (r >= 0 || errno != EINTR) return r;
  }
}
