#ifndef CHAT_BASE_FD_IO_H_
#define CHAT_BASE_FD_IO_H_

#include <poll.h>
#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string_view>

/// The one wrapper for each blocking system call on a plain descriptor.
/// Each retries EINTR and reports failure through errno.

/// Reads at most `size` bytes: the count, 0 at end of input, -1 on error.
ssize_t ReadSome(int fd, void* buf, size_t size);

/// Writes every byte of `data`, continuing after partial writes and
/// waiting when the descriptor is non-blocking and full. Returns false,
/// with errno set, if a write fails.
bool WriteAll(int fd, std::string_view data);

/// poll() for the events asked in `fds` until one comes or `until` (none:
/// no limit), retrying EINTR with what is left of the time: the number of
/// descriptors ready, 0 at the limit, -1 on failure.
int PollUntil(
    pollfd* fds, nfds_t n,
    std::optional<std::chrono::steady_clock::time_point> until = std::nullopt);

#endif  // CHAT_BASE_FD_IO_H_
