#include "client/dialer.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "base/fd_io.h"
#include "base/socket_address.h"
#include "base/unique_fd.h"

namespace {

using Clock = DialPlan::Clock;

// An optional sign, then decimal digits; empty is 0. Saturates instead of
// overflowing, so any long number lands out of range.
bool ParsePort(std::string_view text, uint16_t* port) {
  if (text.empty()) {
    *port = 0;
    return true;
  }
  bool negative = false;
  if (text[0] == '+' || text[0] == '-') {
    negative = text[0] == '-';
    text.remove_prefix(1);
    if (text.empty()) return false;
  }
  uint32_t n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    if (n <= 65535) n = n * 10 + static_cast<uint32_t>(c - '0');
  }
  if (n > 65535 || (negative && n != 0)) return false;
  *port = static_cast<uint16_t>(n);
  return true;
}

struct AddrInfoDeleter {
  void operator()(addrinfo* ai) const { freeaddrinfo(ai); }
};
using AddrInfoList = std::unique_ptr<addrinfo, AddrInfoDeleter>;

void SetPort(sockaddr_storage* ss, uint16_t port) {
  if (ss->ss_family == AF_INET) {
    reinterpret_cast<sockaddr_in*>(ss)->sin_port = htons(port);
  } else {
    reinterpret_cast<sockaddr_in6*>(ss)->sin6_port = htons(port);
  }
}

DialAddress FromSockaddr(const sockaddr* sa, socklen_t len, uint16_t port) {
  DialAddress a;
  memcpy(&a.addr, sa, std::min<size_t>(len, sizeof a.addr));
  a.len = len;
  SetPort(&a.addr, port);
  a.label = SocketAddressText(reinterpret_cast<sockaddr*>(&a.addr), a.len);
  return a;
}

// An IPv6 literal, zone included ("fe80::1%eth0"), without a look-up.
bool ParseIpv6(const std::string& host, uint16_t port, DialAddress* out) {
  addrinfo hints{};
  hints.ai_family = AF_INET6;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICHOST;
  addrinfo* res = nullptr;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &res) != 0) return false;
  AddrInfoList list(res);
  if (res == nullptr) return false;
  *out = FromSockaddr(res->ai_addr, res->ai_addrlen, port);
  return true;
}

std::string LookupReason(int rc, int err) {
  switch (rc) {
    case EAI_NONAME:
#ifdef EAI_NODATA
    case EAI_NODATA:
#endif
      return "no such host";
    case EAI_SYSTEM:
      return ErrnoText(err);
    default:
      return gai_strerror(rc);
  }
}

// The addresses `host` stands for, in the order to try them.
Status Resolve(const std::string& host, uint16_t port,
               std::vector<DialAddress>* addrs) {
  if (host.empty()) {
    // The local system: Linux takes 0.0.0.0 as this machine.
    sockaddr_in in{};
    in.sin_family = AF_INET;
    in.sin_addr.s_addr = htonl(INADDR_ANY);
    DialAddress a =
        FromSockaddr(reinterpret_cast<sockaddr*>(&in), sizeof in, port);
    a.label = ":";
    a.label += std::to_string(port);
    addrs->push_back(std::move(a));
    return Status();
  }
  const std::string lookup_error = "dial tcp: lookup " + host + ": ";
  // Every call below takes a C string: a name with a NUL byte names
  // nothing.
  if (host.find('\0') != std::string::npos) {
    return Status::Error(lookup_error + "no such host");
  }
  sockaddr_in in{};
  in.sin_family = AF_INET;
  if (inet_pton(AF_INET, host.c_str(), &in.sin_addr) == 1) {
    addrs->push_back(
        FromSockaddr(reinterpret_cast<sockaddr*>(&in), sizeof in, port));
    return Status();
  }
  DialAddress a;
  if (ParseIpv6(host, port, &a)) {
    addrs->push_back(std::move(a));
    return Status();
  }

  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  int rc = getaddrinfo(host.c_str(), nullptr, &hints, &res);
  int err = errno;
  if (rc != 0) return Status::Error(lookup_error + LookupReason(rc, err));
  AddrInfoList list(res);
  for (addrinfo* ai = res; ai != nullptr; ai = ai->ai_next) {
    if (ai->ai_family != AF_INET && ai->ai_family != AF_INET6) continue;
    addrs->push_back(FromSockaddr(ai->ai_addr, ai->ai_addrlen, port));
  }
  if (addrs->empty()) return Status::Error(lookup_error + "no such host");
  return Status();
}

Status AttemptError(const DialAddress& a, const char* syscall, int err) {
  return Status::Error("dial tcp " + a.label + ": " +
                       SyscallErrorText(syscall, err));
}

// A connection attempt in flight.
struct Attempt {
  size_t index;
  UniqueFd fd;
};

// Begins a non-blocking connect. `*connected` tells whether it already
// stands; otherwise it goes on until the socket polls writable.
Status StartConnect(const DialAddress& a, UniqueFd* fd, bool* connected) {
  UniqueFd s(::socket(a.addr.ss_family,
                      SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP));
  if (!s.valid()) return AttemptError(a, "socket", errno);
  if (::connect(s.get(), reinterpret_cast<const sockaddr*>(&a.addr), a.len) ==
      0) {
    *connected = true;
  } else if (errno == EINPROGRESS || errno == EINTR) {
    // After EINTR the connect carries on in the background, as it does
    // after EINPROGRESS.
    *connected = false;
  } else {
    return AttemptError(a, "connect", errno);
  }
  *fd = std::move(s);
  return Status();
}

// The outcome of an attempt whose socket polled ready.
Status FinishConnect(const DialAddress& a, int fd) {
  int err = 0;
  socklen_t len = sizeof err;
  if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) {
    return AttemptError(a, "getsockopt", errno);
  }
  if (err != 0) return AttemptError(a, "connect", err);
  return Status();
}

void SetIntOption(int fd, int level, int name, int value) {
  // Tuning only: a connection without it still works.
  (void)setsockopt(fd, level, name, &value, sizeof value);
}

// Makes the winning socket what the rest of the program expects.
Status Prepare(const DialAddress& a, UniqueFd fd, TcpConn* conn) {
  int flags = fcntl(fd.get(), F_GETFL);
  if (flags < 0 || fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) < 0) {
    return AttemptError(a, "fcntl", errno);
  }
  SetIntOption(fd.get(), IPPROTO_TCP, TCP_NODELAY, 1);
  SetIntOption(fd.get(), SOL_SOCKET, SO_KEEPALIVE, 1);
  SetIntOption(fd.get(), IPPROTO_TCP, TCP_KEEPIDLE, 15);
  SetIntOption(fd.get(), IPPROTO_TCP, TCP_KEEPINTVL, 15);
  // A peer that stops answering (a laptop asleep, a network gone) is
  // found in time: idle, after three unanswered probes, 15 + 3 * 15 s;
  // with a write outstanding, once it has gone unacknowledged for 30 s
  // (which also ends an idle connection after its second probe).
  SetIntOption(fd.get(), IPPROTO_TCP, TCP_KEEPCNT, 3);
  SetIntOption(fd.get(), IPPROTO_TCP, TCP_USER_TIMEOUT, 30000);
  *conn = TcpConn(std::move(fd), a.label);
  return Status();
}

}  // namespace

Status Dial(std::string_view address, TcpConn* conn) {
  std::string host, port_text;
  Status s = SplitHostPort(address, &host, &port_text);
  if (!s.ok()) return Status::Error("dial tcp: " + s.message());
  uint16_t port = 0;
  if (!ParsePort(port_text, &port)) {
    return Status::Error("dial tcp: address " + port_text + ": invalid port");
  }
  std::vector<DialAddress> addrs;
  s = Resolve(host, port, &addrs);
  if (!s.ok()) return s;
  return DialAddresses(addrs, conn);
}

Status DialAddresses(const std::vector<DialAddress>& addrs, TcpConn* conn) {
  if (addrs.empty()) return Status::Error("dial tcp: no address to dial");
  std::vector<int> families;
  for (const DialAddress& a : addrs) families.push_back(a.addr.ss_family);
  DialPlan plan(families);

  // The plan starts addrs[0] first; its error is the one reported.
  Status first_error;
  std::vector<Attempt> in_flight;  // at most one per family
  auto fail = [&](size_t index, Status error) {
    if (index == 0) first_error = std::move(error);
    plan.Failed(index);
  };

  for (;;) {
    DialPlan::Step step = plan.Next(Clock::now());
    if (step.kind == DialPlan::Step::kGiveUp) return first_error;
    if (step.kind == DialPlan::Step::kStart) {
      const DialAddress& a = addrs[step.index];
      UniqueFd fd;
      bool connected = false;
      Status started = StartConnect(a, &fd, &connected);
      if (!started.ok()) {
        fail(step.index, std::move(started));
      } else if (connected) {
        return Prepare(a, std::move(fd), conn);
      } else {
        in_flight.push_back(Attempt{step.index, std::move(fd)});
      }
      continue;
    }

    pollfd fds[2];
    nfds_t n = 0;
    for (const Attempt& at : in_flight) fds[n++] = {at.fd.get(), POLLOUT, 0};
    if (PollUntil(fds, n, step.until) < 0) {
      return AttemptError(addrs[in_flight.front().index], "poll", errno);
    }
    // In start order, so that the earlier attempt wins a tie.
    for (nfds_t p = 0; p < n; ++p) {
      if (fds[p].revents == 0) continue;
      Attempt& at = in_flight[p];
      const DialAddress& a = addrs[at.index];
      Status done = FinishConnect(a, at.fd.get());
      // The other attempt, if any, is closed as `in_flight` goes.
      if (done.ok()) return Prepare(a, std::move(at.fd), conn);
      fail(at.index, std::move(done));
      at.fd.Reset();
    }
    std::erase_if(in_flight, [](const Attempt& at) { return !at.fd.valid(); });
  }
}

DialPlan::DialPlan(const std::vector<int>& families) {
  for (size_t i = 0; i < families.size(); ++i) {
    (families[i] == families[0] ? primary_ : fallback_).indexes.push_back(i);
  }
}

DialPlan::Step DialPlan::Family::Start() {
  Step step;
  step.kind = Step::kStart;
  step.index = indexes[next++];
  in_flight = step.index;
  return step;
}

DialPlan::Step DialPlan::Next(Clock::time_point now) {
  if (primary_.CanStart()) {
    if (primary_.next == 0) fallback_at_ = now + kFallbackDelay;
    return primary_.Start();
  }
  if (fallback_.CanStart()) {
    // The primaries are in flight here unless all have failed.
    if (primary_.Exhausted() || now >= fallback_at_) return fallback_.Start();
    Step wait;
    wait.kind = Step::kWait;
    wait.until = fallback_at_;
    return wait;
  }
  Step step;
  step.kind =
      primary_.in_flight || fallback_.in_flight ? Step::kWait : Step::kGiveUp;
  return step;
}

void DialPlan::Failed(size_t index) {
  for (Family* f : {&primary_, &fallback_}) {
    if (f->in_flight == index) f->in_flight.reset();
  }
}
