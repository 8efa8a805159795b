#ifndef CHAT_BASE_FD_IO_H_
#define CHAT_BASE_FD_IO_H_

#include <sys/types.h>

#include <string_view>

/// The one wrapper for each blocking system call on a plain descriptor.
/// Each retries EINTR and reports failure through errno.

/// Reads at most `size` bytes: the count, 0 at end of input, -1 on error.
ssize_t ReadSome(int fd, void* buf, size_t size);

/// Writes every byte of `data`, continuing after partial writes and
/// waiting when the descriptor is non-blocking and full. Returns false,
/// with errno set, if a write fails.
bool WriteAll(int fd, std::string_view data);

#endif  // CHAT_BASE_FD_IO_H_
