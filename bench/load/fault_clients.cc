#include "bench/load/fault_clients.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <thread>
#include <vector>

#include "base/status.h"

namespace {

using std::chrono::milliseconds;

int Poll(pollfd* fds, size_t n, int timeout_ms) {
  int r = ::poll(fds, n, timeout_ms);
  return r < 0 && errno == EINTR ? 0 : r;
}

bool Over(const std::atomic<bool>& stop, Clock::time_point deadline) {
  return stop.load(std::memory_order_relaxed) || Clock::now() >= deadline;
}

}  // namespace

Status ConnectFrom(uint32_t source, uint16_t port, int rcvbuf, UniqueFd* fd) {
  fd->Reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd->valid()) return Status::Error(SyscallErrorText("socket", errno));
  if (rcvbuf > 0) {
    ::setsockopt(fd->get(), SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
  }
  int on = 1;
  ::setsockopt(fd->get(), IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &on, sizeof on);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(source);
  if (::bind(fd->get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    return Status::Error(SyscallErrorText("bind", errno));
  }
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  // A blocking connect to loopback ends at once; a signal is retried.
  int r;
  do {
    r = ::connect(fd->get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  } while (r != 0 && errno == EINTR);
  if (r != 0 && errno != EISCONN) {
    return Status::Error(SyscallErrorText("connect", errno));
  }
  return Status();
}

std::string LocalName(int fd) {
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  char ip[INET_ADDRSTRLEN] = "";
  ::inet_ntop(AF_INET, &addr.sin_addr, ip, sizeof ip);
  return std::string(ip) + ":" + std::to_string(ntohs(addr.sin_port));
}

void Churn(uint32_t source, uint16_t port, const std::atomic<bool>& stop,
           Clock::time_point deadline, int64_t* connects) {
  while (!Over(stop, deadline)) {
    UniqueFd fd;
    if (ConnectFrom(source, port, 0, &fd).ok()) {
      ++*connects;
    } else {
      // Out of ports or refused: a moment for the kernel.
      std::this_thread::sleep_for(milliseconds(1));
    }
  }
}

void SendBigLines(uint32_t source, uint16_t port, int conns, int64_t line_bytes,
                  const std::atomic<bool>& stop, Clock::time_point deadline,
                  BigLines* out) {
  std::string line(static_cast<size_t>(line_bytes - 1), 'x');
  line += '\n';
  std::vector<UniqueFd> fds(static_cast<size_t>(conns));
  std::vector<pollfd> polled;
  for (UniqueFd& fd : fds) {
    Status s = ConnectFrom(source, port, 0, &fd);
    if (!s.ok()) {
      if (out->error.empty()) out->error = s.message();
      ++out->failed;
      continue;
    }
    polled.push_back({fd.get(), POLLIN | POLLOUT, 0});
  }
  std::vector<size_t> at(polled.size(), 0);  // offset into the line
  std::vector<char> sink(64 * 1024);
  while (!Over(stop, deadline) && !polled.empty()) {
    if (Poll(polled.data(), polled.size(), 50) <= 0) continue;
    for (size_t i = 0; i < polled.size(); ++i) {
      pollfd& p = polled[i];
      if (p.fd < 0) continue;
      bool gone = false;
      if (p.revents & (POLLIN | POLLHUP | POLLERR)) {
        ssize_t n = ReceiveNow(p.fd, sink.data(), sink.size());
        gone = n == 0 || (n < 0 && errno != EAGAIN);
      }
      if (!gone && (p.revents & POLLOUT)) {
        ssize_t n = SendNow(p.fd, line.data() + at[i], line.size() - at[i]);
        if (n > 0) {
          out->written += n;
          at[i] = (at[i] + static_cast<size_t>(n)) % line.size();
        }
        gone = n < 0 && errno != EAGAIN;
      }
      if (gone) {
        ++out->failed;
        p.fd = -1;  // poll skips it from now on
      }
    }
  }
}

void ReadPaced(uint32_t source, uint16_t port, int64_t per_second,
               const std::atomic<bool>& stop, Clock::time_point deadline,
               PacedReader* out) {
  UniqueFd fd;
  Status s = ConnectFrom(source, port, 0, &fd);
  if (!s.ok()) {
    out->error = s.message();
    return;
  }
  std::vector<char> buf(4096);
  const Clock::time_point start = Clock::now();
  Clock::time_point last = start;
  while (!Over(stop, deadline)) {
    // What the rate allows by now, counted from the start so that a
    // late wake-up does not lower it.
    const double elapsed =
        std::chrono::duration<double>(Clock::now() - start).count();
    const int64_t allowed =
        static_cast<int64_t>(elapsed * static_cast<double>(per_second)) -
        out->bytes;
    if (allowed <= 0) {
      std::this_thread::sleep_for(milliseconds(5));
      continue;
    }
    pollfd p{fd.get(), POLLIN, 0};
    if (Poll(&p, 1, 5) <= 0) continue;
    ssize_t n =
        ReceiveNow(fd.get(), buf.data(),
                   std::min<size_t>(buf.size(), static_cast<size_t>(allowed)));
    if (n < 0 && errno == EAGAIN) continue;
    if (n <= 0) {
      out->cut = true;
      break;
    }
    out->bytes += n;
    last = Clock::now();
    out->last.append(buf.data(), static_cast<size_t>(n));
    if (out->last.size() > 512) out->last.erase(0, out->last.size() - 512);
  }
  out->seconds = std::chrono::duration<double>(last - start).count();
}
