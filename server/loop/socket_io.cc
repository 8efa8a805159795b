/*
 * Wraps the system calls with which the loop accepts, sends, peeks and waits. Accepting, sending
 * and peeking start over on EINTR; other errors, a full socket's EAGAIN among them, go back to the
 * caller in errno.
 */
#include "server/loop/socket_io.h"

#include <errno.h>

int AcceptConnection(int listener, sockaddr_storage* addr, socklen_t* len) {
  // accept4() overwrites `*len` with the address's real size, so each try starts from the full
  // room again.
  for (;;) {
    *len = sizeof *addr;
    int fd = ::accept4(listener, reinterpret_cast<sockaddr*>(addr), len,
                       SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd >= 0 || errno != EINTR) return fd;
  }
}

ssize_t SendNow(int fd, const void* data, size_t size) {
  for (;;) {
    ssize_t n = ::send(fd, data, size, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n >= 0 || errno != EINTR) return n;
  }
}

ssize_t PeekByte(int fd, unsigned char* byte) {
  for (;;) {
    ssize_t n = ::recv(fd, byte, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n >= 0 || errno != EINTR) return n;
  }
}

UniqueFd CreateEpoll() { return UniqueFd(::epoll_create1(EPOLL_CLOEXEC)); }

int ControlEpoll(int epoll_fd, int op, int fd, epoll_event* event) {
  return ::epoll_ctl(epoll_fd, op, fd, event);
}

// Passes no MSG_DONTWAIT, unlike SendNow(): it returns at once only on a non-blocking socket. The
// result may end inside a buffer.
ssize_t SendVector(int fd, const iovec* buffers, size_t count) {
  if (count == 1) {  // the usual case; send() spares the kernel the vector
    for (;;) {
      ssize_t n =
          ::send(fd, buffers[0].iov_base, buffers[0].iov_len, MSG_NOSIGNAL);
      if (n >= 0 || errno != EINTR) return n;
    }
  }
  msghdr message{};
  message.msg_iov = const_cast<iovec*>(buffers);
  message.msg_iovlen = count;
  for (;;) {
    ssize_t n = ::sendmsg(fd, &message, MSG_NOSIGNAL);
    if (n >= 0 || errno != EINTR) return n;
  }
}

int WaitForEvents(int epoll_fd, epoll_event* events, int max_events,
                  int timeout_ms) {
  // A signal ends the wait early; the caller's loop recomputes its
  // deadlines anyway, so the wait is not resumed here.
  int n = ::epoll_wait(epoll_fd, events, max_events, timeout_ms);
  // Zero events, so that Poller::Poll() does not report a signal as an error.
  return n < 0 && errno == EINTR ? 0 : n;
}
