#ifndef CHAT_SERVER_LOOP_SOCKET_IO_H_
#define CHAT_SERVER_LOOP_SOCKET_IO_H_

#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <sys/uio.h>

#include "base/unique_fd.h"

/// The one wrapper for each system call of the server's event loop. Each
/// retries EINTR and reports failure as -1 with errno set.

/// Accepts one connection as a non-blocking, close-on-exec socket and
/// stores the peer's address in `*addr` / `*len`.
int AcceptConnection(int listener, sockaddr_storage* addr, socklen_t* len);

/// Sends what the socket takes of `size` bytes at `data` now, without
/// waiting, never raising SIGPIPE.
ssize_t SendNow(int fd, const void* data, size_t size);

/// Sends what the socket takes of `count` buffers now, in order, never
/// raising SIGPIPE.
ssize_t SendVector(int fd, const iovec* buffers, size_t count);

/// Looks at the next byte waiting on `fd` without taking it or waiting:
/// 1 with `*byte` set, 0 at the end of the stream, or -1.
ssize_t PeekByte(int fd, unsigned char* byte);

/// A new close-on-exec epoll instance.
UniqueFd CreateEpoll();
/// epoll_ctl(2).
int ControlEpoll(int epoll_fd, int op, int fd, epoll_event* event);

/// Waits up to `timeout_ms` (-1: no limit) for events; 0 when the wait
/// was interrupted by a signal, as if it had timed out.
int WaitForEvents(int epoll_fd, epoll_event* events, int max_events,
                  int timeout_ms);

#endif  // CHAT_SERVER_LOOP_SOCKET_IO_H_
