#ifndef CHAT_BENCH_COMMON_IO_H_
#define CHAT_BENCH_COMMON_IO_H_

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/status.h"
#include "base/unique_fd.h"

/// Descriptors and bounded waits for the benchmark harness. Every wait
/// ends by a deadline, with an error that says what did not happen.

using Clock = std::chrono::steady_clock;

/// poll() for `events` on `fd`, retrying EINTR with the time left. Fails
/// at `deadline`. POLLHUP and POLLERR count as ready.
Status WaitReady(int fd, short events, Clock::time_point deadline);

/// A close-on-exec pipe; `size` bytes of capacity when not 0.
Status MakePipe(UniqueFd* read_end, UniqueFd* write_end, int size = 0);

/// /dev/null, close-on-exec, for writing.
Status OpenDevNull(UniqueFd* fd);

/// Consumes the pipe `fd` (moving its pages into /dev/null, so counting
/// costs next to nothing) until `*count` reaches `want` or the writers
/// have gone. Fails when nothing arrives for `stall`.
Status DrainPipe(int fd, int64_t want, Clock::duration stall, int64_t* count);

/// Reads `fd` until what was read so far, kept in `*seen`, holds `text`.
Status ReadUntil(int fd, std::string_view text, Clock::time_point deadline,
                 std::string* seen);

/// recv() and send() on a socket without waiting, EINTR retried; send()
/// raises no SIGPIPE. What the calls return, errno set as they set it.
ssize_t ReceiveNow(int fd, char* buf, size_t size);
ssize_t SendNow(int fd, const char* data, size_t size);

/// Writes all of `data`; a reader that has gone is an error, not a
/// SIGPIPE (which the harness ignores).
Status WriteAllOf(int fd, std::string_view data);

#endif  // CHAT_BENCH_COMMON_IO_H_
