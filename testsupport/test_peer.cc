/*
 * A TCP client for tests that gathers what it receives in one growing buffer. The constructor
 * moves the socket into fd_ only after connecting, so an invalid fd_ stands for a failure on the
 * way. WaitFor() and WaitForEnd() repeat ReadOnce() against one deadline, while ReadAvailable()
 * takes what is there without waiting. Both ways of reading append to received_ and set ended_
 * when the stream ends or fails, after which they read no more.
 */
#include "testsupport/test_peer.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>

#include "base/socket_address.h"

TestPeer::TestPeer(int port, const char* host, bool narrow,
                   const char* source) {
  sockaddr_storage addr{};
  socklen_t len;
  if (std::string_view(host).find(':') != std::string_view::npos) {
    auto* a = reinterpret_cast<sockaddr_in6*>(&addr);
    a->sin6_family = AF_INET6;
    a->sin6_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET6, host, &a->sin6_addr);
    len = sizeof *a;
  } else {
    auto* a = reinterpret_cast<sockaddr_in*>(&addr);
    a->sin_family = AF_INET;
    a->sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, host, &a->sin_addr);
    len = sizeof *a;
  }
  UniqueFd fd(::socket(addr.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return;
  // Set before connecting: the segment size is agreed on then, and the
  // sender sizes its buffer from it.
  if (narrow) {
    int window = 4096, segment = 536;
    ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVBUF, &window, sizeof window);
    ::setsockopt(fd.get(), IPPROTO_TCP, TCP_MAXSEG, &segment, sizeof segment);
  }
  // The port stays 0, so the kernel picks one. The source is read as IPv4 and needs an IPv4 host.
  if (source != nullptr) {
    sockaddr_in from{};
    from.sin_family = AF_INET;
    inet_pton(AF_INET, source, &from.sin_addr);
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&from), sizeof from) !=
        0) {
      return;
    }
  }
  int rc;
  do {
    rc = ::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), len);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return;
  sockaddr_storage local{};
  socklen_t local_len = sizeof local;
  ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&local), &local_len);
  address_ = SocketAddressText(reinterpret_cast<sockaddr*>(&local), local_len);
  fd_ = std::move(fd);
}

bool TestPeer::Send(std::string_view data) {
  while (!data.empty()) {
    // send() may take only part of the data, hence the loop. MSG_NOSIGNAL turns a closed
    // connection into an error instead of a SIGPIPE that would end the test program.
    ssize_t n = ::send(fd_.get(), data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// True means that the caller may try again, not that data came: an interrupted call returns it
// too.
bool TestPeer::ReadOnce(std::chrono::steady_clock::time_point deadline) {
  if (ended_ || !fd_.valid()) return false;
  // Rounded up, so that 0.4 ms left waits 1 ms; rounded down it would be 0 and give up early.
  auto left = std::chrono::ceil<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  if (left.count() <= 0) return false;
  pollfd p{fd_.get(), POLLIN, 0};
  int ready = ::poll(&p, 1, static_cast<int>(left.count()));
  if (ready < 0 && errno == EINTR) return true;
  if (ready <= 0) return false;
  char buf[65536];
  ssize_t n = ::recv(fd_.get(), buf, sizeof buf, 0);
  if (n < 0 && errno == EINTR) return true;
  if (n <= 0) {
    ended_ = true;
    return false;
  }
  received_.append(buf, static_cast<size_t>(n));
  return true;
}

bool TestPeer::ReadAvailable(size_t max) {
  char buf[65536];
  while (!ended_ && fd_.valid() && max > 0) {
    // With max at 100000, the first read takes at most 65536 bytes and, if that was full, the next
    // at most 34464.
    ssize_t n = ::recv(fd_.get(), buf, std::min(max, sizeof buf), MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    if (n <= 0) {
      ended_ = true;
      break;
    }
    received_.append(buf, static_cast<size_t>(n));
    max -= static_cast<size_t>(n);
  }
  return !ended_;
}

ssize_t TestPeer::TrySend(std::string_view data) {
  for (;;) {
    ssize_t n = ::send(fd_.get(), data.data(), data.size(),
                       MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n >= 0) return n;
    if (errno == EINTR) continue;
    // 0 means that the send buffer is full for now, -1 that the connection failed.
    return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
  }
}

bool TestPeer::WaitFor(std::string_view text, size_t from,
                       std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // Looks before reading, so text that came earlier counts, and searches the whole buffer from
    // `from`, so text split over two reads is found.
    if (received_.size() >= from &&
        received_.find(text, from) != std::string::npos) {
      return true;
    }
    if (!ReadOnce(deadline)) return false;
  }
}

bool TestPeer::WaitForEnd(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (ReadOnce(deadline)) {
  }
  // ReadOnce() also stops at the deadline; ended_ tells the two apart.
  return ended_;
}

void TestPeer::ShutdownSending() { ::shutdown(fd_.get(), SHUT_WR); }

void TestPeer::Reset() {
  // Lingering for zero seconds makes the close send a reset and drop unsent data, instead of an
  // orderly end.
  linger abort{1, 0};
  ::setsockopt(fd_.get(), SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
  fd_.Reset();
}
