#include "bench/load/load_run.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <climits>

#include "base/tls_error.h"

namespace {

constexpr uint64_t kTimerTag = UINT64_MAX;
constexpr auto kWarmUpEvery = std::chrono::milliseconds(50);

volatile sig_atomic_t interrupted = 0;

void OnSignal(int) { interrupted = 1; }

int64_t Nanos(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             t.time_since_epoch())
      .count();
}

double CpuSeconds() {
  rusage ru{};
  ::getrusage(RUSAGE_SELF, &ru);
  return ru.ru_utime.tv_sec + ru.ru_stime.tv_sec +
         (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

// Milliseconds from now to `t`, rounded up, at least 0, at most `cap`.
int MillisUntil(Clock::time_point t, int cap) {
  auto left = std::chrono::ceil<std::chrono::milliseconds>(t - Clock::now());
  return static_cast<int>(std::clamp<int64_t>(left.count(), 0, cap));
}

ssize_t Recv(int fd, char* buf, size_t size) {
  for (;;) {
    ssize_t n = ::recv(fd, buf, size, MSG_DONTWAIT);
    if (n >= 0 || errno != EINTR) return n;
  }
}

ssize_t Send(int fd, const char* data, size_t size) {
  for (;;) {
    ssize_t n = ::send(fd, data, size, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n >= 0 || errno != EINTR) return n;
  }
}

int Connect(int fd, uint16_t port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  // A non-blocking connect is not restarted after a signal: it carries on
  // and reports through EPOLLOUT, as for EINPROGRESS.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    return 0;
  }
  return errno == EINTR ? EINPROGRESS : errno;
}

}  // namespace

struct LoadRun::Peer {
  ~Peer() { SSL_free(ssl); }
  UniqueFd fd;
  SSL* ssl = nullptr;        // with TLS
  bool handshaking = false;  // its TLS handshake under way
  int index = 0;             // in peers_
  bool sender = false;       // or the attacker: reads only to drop
  int node = 0;
  bool connecting = false;  // connect() not yet done
  bool admitted = false;    // the server has said something to it
  uint32_t events = 0;
  ProbeScanner scanner;
  std::string out;
  size_t out_sent = 0;
};

LoadRun::LoadRun() : buffer_(size_t{1} << 16) {}

LoadRun::~LoadRun() = default;

void LoadRun::InterruptOnSignals() {
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGINT, &action, nullptr);
  ::sigaction(SIGTERM, &action, nullptr);
}

Status LoadRun::Connect(const std::vector<uint16_t>& ports, int receivers,
                        int senders, int in_flight, Clock::time_point deadline,
                        std::unique_ptr<LoadRun>* out, SSL_CTX* tls) {
  std::unique_ptr<LoadRun> run(new LoadRun());
  run->tls_ = tls;
  run->nodes_ = static_cast<int>(ports.size());
  run->receivers_ = receivers;
  run->senders_ = senders;
  run->next_seq_.assign(static_cast<size_t>(senders), 1);
  run->first_seq_.assign(static_cast<size_t>(senders), 1);
  run->last_seq_.assign(static_cast<size_t>(receivers) * senders, 0);
  run->fresh_.assign(static_cast<size_t>(senders), 0);
  run->epoll_.Reset(::epoll_create1(EPOLL_CLOEXEC));
  run->timer_.Reset(
      ::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC));
  if (!run->epoll_.valid() || !run->timer_.valid()) {
    return Status::Error(SyscallErrorText("epoll", errno));
  }
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.u64 = kTimerTag;
  if (::epoll_ctl(run->epoll_.get(), EPOLL_CTL_ADD, run->timer_.get(), &ev) !=
      0) {
    return Status::Error(SyscallErrorText("epoll_ctl", errno));
  }

  const int total = receivers + senders;
  for (int i = 0; i < total;) {
    while (i < total && run->connecting_ < in_flight) {
      auto p = std::make_unique<Peer>();
      p->index = i;
      p->sender = i >= receivers;
      p->node = (p->sender ? i - receivers : i) % run->nodes_;
      p->fd.Reset(
          ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
      if (!p->fd.valid()) {
        return Status::Error("connection " + std::to_string(i) + ": " +
                             SyscallErrorText("socket", errno));
      }
      if (p->sender) {
        // As chat-client does: a line goes out when it is written.
        int on = 1;
        ::setsockopt(p->fd.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
      }
      int err = ::Connect(p->fd.get(), ports[static_cast<size_t>(p->node)]);
      if (err != 0 && err != EINPROGRESS) {
        return Status::Error("connection " + std::to_string(i) + ": " +
                             SyscallErrorText("connect", err));
      }
      p->connecting = err != 0;
      ++run->connecting_;
      Status s = p->connecting ? run->Watch(*p, EPOLLOUT) : run->Connected(*p);
      if (!s.ok()) return s;
      run->peers_.push_back(std::move(p));
      ++i;
    }
    if (Clock::now() >= deadline) {
      return Status::Error("only " + std::to_string(i) + " of " +
                           std::to_string(total) + " connections made in time");
    }
    Status s = run->Step(10);
    if (!s.ok()) return s;
  }
  while (run->connecting_ > 0) {
    if (Clock::now() >= deadline) {
      return Status::Error(std::to_string(run->connecting_) +
                           " connections not taken in by the server in time");
    }
    Status s = run->Step(10);
    if (!s.ok()) return s;
  }
  *out = std::move(run);
  return Status();
}

Status LoadRun::Connected(Peer& p) {
  p.connecting = false;
  if (tls_ == nullptr) {
    return Watch(p, EPOLLIN | (p.out.empty() ? 0u : unsigned{EPOLLOUT}));
  }
  p.ssl = SSL_new(tls_);
  if (p.ssl == nullptr || SSL_set_fd(p.ssl, p.fd.get()) != 1) {
    return Status::Error("connection " + std::to_string(p.index) +
                         ": TLS: " + TakeTlsError());
  }
  SSL_set_connect_state(p.ssl);
  p.handshaking = true;
  return Handshake(p);
}

Status LoadRun::Handshake(Peer& p) {
  ERR_clear_error();
  int r = SSL_do_handshake(p.ssl);
  if (r == 1) {
    p.handshaking = false;
    Status s = Watch(p, EPOLLIN);
    // Probes queued meanwhile go now.
    return s.ok() && !p.out.empty() ? Flush(p) : s;
  }
  switch (SSL_get_error(p.ssl, r)) {
    case SSL_ERROR_WANT_READ:
      return Watch(p, EPOLLIN);
    case SSL_ERROR_WANT_WRITE:
      return Watch(p, EPOLLOUT);
    default:
      return Status::Error("connection " + std::to_string(p.index) +
                           ": TLS handshake: " + TakeTlsError("closed"));
  }
}

Status LoadRun::Watch(Peer& p, uint32_t events) {
  if (events == p.events) return Status();
  epoll_event ev{};
  ev.events = events;
  ev.data.u64 = static_cast<uint64_t>(p.index);
  int op = p.events == 0 ? EPOLL_CTL_ADD : EPOLL_CTL_MOD;
  if (::epoll_ctl(epoll_.get(), op, p.fd.get(), &ev) != 0) {
    return Status::Error(SyscallErrorText("epoll_ctl", errno));
  }
  p.events = events;
  return Status();
}

Status LoadRun::Step(int timeout_ms) {
  if (interrupted) return Status::Error("interrupted");
  epoll_event events[256];
  int n = ::epoll_wait(epoll_.get(), events, 256, timeout_ms);
  if (n < 0) {
    if (errno == EINTR) return Status();
    return Status::Error(SyscallErrorText("epoll_wait", errno));
  }
  for (int k = 0; k < n; ++k) {
    if (events[k].data.u64 == kTimerTag) {
      uint64_t expirations;
      [[maybe_unused]] ssize_t r =
          ::read(timer_.get(), &expirations, sizeof expirations);
      continue;
    }
    Peer& p = *peers_[events[k].data.u64];
    uint32_t e = events[k].events;
    if (p.connecting) {
      int err = 0;
      socklen_t len = sizeof err;
      ::getsockopt(p.fd.get(), SOL_SOCKET, SO_ERROR, &err, &len);
      if (err != 0) {
        return Status::Error("connection " + std::to_string(p.index) + ": " +
                             SyscallErrorText("connect", err));
      }
      Status s = Connected(p);
      if (!s.ok()) return s;
      continue;
    }
    if (p.handshaking) {
      Status s = Handshake(p);
      if (!s.ok()) return s;
      continue;
    }
    if (e & (EPOLLIN | EPOLLHUP | EPOLLERR)) {
      Status s = Receive(p);
      if (!s.ok()) return s;
    }
    if (e & EPOLLOUT) {
      Status s = Flush(p);
      if (!s.ok()) return s;
    }
  }
  if (plan_) {
    for (int s = 0; s < senders_; ++s) {
      size_t i = static_cast<size_t>(s);
      if (fresh_[i] > 0) plan_->Delivered(s, std::exchange(fresh_[i], 0));
    }
    Status s = FeedAttacker();
    return s.ok() ? FollowPlan() : s;
  }
  return Status();
}

Status LoadRun::Receive(Peer& p) {
  if (p.ssl != nullptr) {
    // Until OpenSSL wants the socket again: what it holds of a record
    // read in part is not signalled.
    for (;;) {
      ERR_clear_error();
      int n = SSL_read(p.ssl, buffer_.data(), static_cast<int>(buffer_.size()));
      if (n > 0) {
        Status s = Take(p, static_cast<size_t>(n));
        if (!s.ok()) return s;
        continue;
      }
      int error = SSL_get_error(p.ssl, n);
      if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
        return Status();
      }
      return Status::Error("the server closed connection " +
                           std::to_string(p.index) + " (of " +
                           std::to_string(peers_.size()) +
                           "): " + TakeTlsError("end of stream"));
    }
  }
  ssize_t n = Recv(p.fd.get(), buffer_.data(), buffer_.size());
  if (n < 0) {
    if (errno == EAGAIN) return Status();
    return Status::Error("connection " + std::to_string(p.index) + ": " +
                         SyscallErrorText("recv", errno));
  }
  if (n == 0) {
    return Status::Error("the server closed connection " +
                         std::to_string(p.index) + " (of " +
                         std::to_string(peers_.size()) + ")");
  }
  return Take(p, static_cast<size_t>(n));
}

Status LoadRun::Take(Peer& p, size_t n) {
  const Clock::time_point now = Clock::now();
  last_arrival_ = now;
  if (!p.admitted) {
    p.admitted = true;
    --connecting_;
  }
  if (p.sender) return Status();
  found_.clear();
  p.scanner.Feed(std::string_view(buffer_.data(), n), &found_);
  const int64_t now_ns = Nanos(now);
  for (const Probe& probe : found_) {
    if (probe.sender >= static_cast<uint32_t>(senders_)) continue;
    size_t s = probe.sender;
    // A late probe of an earlier phase belongs to none.
    if (probe.seq < first_seq_[s]) continue;
    uint64_t& last = last_seq_[static_cast<size_t>(p.index) * senders_ + s];
    bool in_order = probe.seq > last;
    if (last == 0) ++pairs_seen_;
    if (in_order) last = probe.seq;
    if (!result_) continue;
    if (!in_order) {
      ++result_->misordered;
      continue;
    }
    ++result_->delivered;
    if (counting_in_period_) ++result_->in_period;
    ++fresh_[s];
    int sender_node = static_cast<int>(s) % nodes_;
    (sender_node == p.node ? result_->same_node : result_->cross_node)
        .Add(now_ns - probe.sent_ns);
  }
  return Status();
}

Status LoadRun::Flush(Peer& p) {
  if (p.handshaking) return Status();  // it goes once the keys are agreed
  while (p.out_sent < p.out.size()) {
    ssize_t n;
    if (p.ssl != nullptr) {
      // Partial writes: each call takes what fits in whole records, and
      // a refused one is retried with the same bytes first.
      ERR_clear_error();
      int r = SSL_write(p.ssl, p.out.data() + p.out_sent,
                        static_cast<int>(std::min<size_t>(
                            p.out.size() - p.out_sent, INT_MAX)));
      if (r <= 0) {
        int error = SSL_get_error(p.ssl, r);
        if (error == SSL_ERROR_WANT_WRITE || error == SSL_ERROR_WANT_READ) {
          return Watch(p, EPOLLIN | EPOLLOUT);
        }
        return Status::Error("connection " + std::to_string(p.index) +
                             ": TLS write: " + TakeTlsError("closed"));
      }
      n = r;
    } else {
      n = Send(p.fd.get(), p.out.data() + p.out_sent,
               p.out.size() - p.out_sent);
    }
    if (n < 0) {
      if (errno == EAGAIN) return Watch(p, EPOLLIN | EPOLLOUT);
      return Status::Error("connection " + std::to_string(p.index) + ": " +
                           SyscallErrorText("send", errno));
    }
    p.out_sent += static_cast<size_t>(n);
    if (&p == attacker_ && result_) result_->attack_bytes += n;
  }
  p.out.clear();
  p.out_sent = 0;
  return p.connecting ? Status() : Watch(p, EPOLLIN);
}

Status LoadRun::SendProbe(int s, Clock::time_point due) {
  size_t i = static_cast<size_t>(s);
  Peer& p = *peers_[static_cast<size_t>(receivers_ + s)];
  p.out += ProbeLine({static_cast<uint32_t>(s), next_seq_[i]++, Nanos(due)});
  if (result_) {
    ++result_->sent;
    result_->expected += receivers_;
  }
  // Written at once: the time in the probe is the time it leaves.
  return p.connecting || p.handshaking ? Status() : Flush(p);
}

Status LoadRun::FollowPlan() {
  std::vector<SendPlan::Send> sends;
  plan_->Next(Clock::now(), &sends);
  for (const SendPlan::Send& send : sends) {
    Status s = SendProbe(send.sender, send.due);
    if (!s.ok()) return s;
  }
  Clock::time_point wake = plan_->Wake();
  if (attack_) wake = std::min(wake, attack_->Wake());
  if (wake == Clock::time_point::max()) return Status();
  itimerspec spec{};
  int64_t ns = std::max<int64_t>(Nanos(wake), 1);
  spec.it_value.tv_sec = ns / 1'000'000'000;
  spec.it_value.tv_nsec = ns % 1'000'000'000;
  if (::timerfd_settime(timer_.get(), TFD_TIMER_ABSTIME, &spec, nullptr) != 0) {
    return Status::Error(SyscallErrorText("timerfd_settime", errno));
  }
  return Status();
}

Status LoadRun::FeedAttacker() {
  if (!attack_ || !attacker_) return Status();
  Peer& p = *attacker_;
  // What the socket took is dropped first, so that a queue topped up for
  // ever does not grow for ever.
  p.out.erase(0, p.out_sent);
  p.out_sent = 0;
  const int64_t lines =
      attack_->Next(Clock::now(), static_cast<int64_t>(p.out.size()));
  if (lines == 0) return Status();
  p.out.reserve(p.out.size() +
                static_cast<size_t>(lines * AttackPlan::kLineBytes));
  for (int64_t i = 0; i < lines; ++i) p.out += AttackPlan::kLine;
  return Flush(p);
}

Status LoadRun::AddAttacker(uint16_t port, Clock::time_point deadline) {
  auto p = std::make_unique<Peer>();
  p->index = static_cast<int>(peers_.size());
  p->sender = true;
  p->fd.Reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!p->fd.valid()) {
    return Status::Error("attacker: " + SyscallErrorText("socket", errno));
  }
  int err = ::Connect(p->fd.get(), port);
  if (err != 0 && err != EINPROGRESS) {
    return Status::Error("attacker: " + SyscallErrorText("connect", err));
  }
  p->connecting = err != 0;
  ++connecting_;
  attacker_ = p.get();
  Peer& peer = *p;
  peers_.push_back(std::move(p));
  Status s = peer.connecting ? Watch(peer, EPOLLOUT) : Connected(peer);
  while (s.ok() && connecting_ > 0) {
    if (Clock::now() >= deadline) {
      return Status::Error("the attacker was not taken in by the server");
    }
    s = Step(10);
  }
  return s;
}

Status LoadRun::WarmUp(Clock::time_point deadline) {
  const int64_t pairs = static_cast<int64_t>(receivers_) * senders_;
  Clock::time_point next = Clock::now();
  while (pairs_seen_ < pairs) {
    Clock::time_point now = Clock::now();
    if (now >= deadline) {
      return Status::Error("the room was not complete in time: " +
                           std::to_string(pairs - pairs_seen_) + " of " +
                           std::to_string(pairs) +
                           " receiver and sender pairs never met");
    }
    if (now >= next) {
      for (int s = 0; s < senders_; ++s) {
        Status st = SendProbe(s, now);
        if (!st.ok()) return st;
      }
      next = now + kWarmUpEvery;
    }
    Status st = Step(MillisUntil(next, 100));
    if (!st.ok()) return st;
  }
  return Status();
}

Status LoadRun::Drain(Clock::duration quiet, Clock::time_point deadline) {
  last_arrival_ = Clock::now();
  while (Clock::now() - last_arrival_ < quiet) {
    if (Clock::now() >= deadline) {
      return Status::Error("data still flowing at the deadline");
    }
    Status s = Step(10);
    if (!s.ok()) return s;
  }
  return Status();
}

Status LoadRun::Measure(SendPlan plan, Clock::duration length,
                        Clock::duration drain, PhaseResult* result,
                        std::unique_ptr<AttackPlan> attack) {
  *result = PhaseResult();
  result_ = result;
  first_seq_ = next_seq_;
  std::fill(fresh_.begin(), fresh_.end(), 0);
  plan_ = std::make_unique<SendPlan>(std::move(plan));
  attack_ = std::move(attack);
  const int64_t others_start =
      receivers_ > 0 ? peers_[0]->scanner.other_lines() : 0;
  const double cpu_start = CpuSeconds();
  const Clock::time_point start = Clock::now();
  const Clock::time_point end = start + length;
  counting_in_period_ = true;
  Status s = FeedAttacker();
  if (s.ok()) s = FollowPlan();
  while (s.ok() && Clock::now() < end) s = Step(MillisUntil(end, 100));
  counting_in_period_ = false;
  result->seconds = std::chrono::duration<double>(Clock::now() - start).count();
  plan_.reset();
  if (attack_) {
    result->attack_bursts = attack_->bursts();
    result->attack_skipped = attack_->skipped();
    attack_.reset();
    // The attack ends with the period: what it still holds is dropped.
    if (attacker_ && !attacker_->connecting) {
      attacker_->out.clear();
      attacker_->out_sent = 0;
      if (s.ok()) s = Watch(*attacker_, EPOLLIN);
    }
  }
  itimerspec off{};
  ::timerfd_settime(timer_.get(), 0, &off, nullptr);
  const Clock::time_point drain_end = Clock::now() + drain;
  while (s.ok() && result->delivered < result->expected &&
         Clock::now() < drain_end) {
    s = Step(MillisUntil(drain_end, 100));
  }
  result->harness_cpu = CpuSeconds() - cpu_start;
  if (receivers_ > 0) {
    result->first_others = peers_[0]->scanner.other_lines() - others_start;
  }
  result_ = nullptr;
  return s;
}
