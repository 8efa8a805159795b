/*
 * Drives the connections of a load run from one epoll loop. Connect opens the peers and returns
 * once the server has sent something to each; after that, repeated calls of Step move everything.
 * Step dispatches socket events to the connect, handshake, receive and flush code, tells the plan
 * which deliveries arrived, and then sends what the plan allows and sets the timer for its next
 * wake-up. The peers share one read buffer, and a failure on one connection ends the run.
 */
#include "bench/load/load_run.h"

#include <errno.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <utility>

#include "bench/load/load_conn.h"
#include "bench/load/receiver_pool.h"

namespace {

// Peers are tagged with their index in the same 64-bit field, so the timer and the wake-up
// descriptor take the two highest values, which no index reaches.
constexpr uint64_t kTimerTag = UINT64_MAX;
constexpr uint64_t kWakeTag = UINT64_MAX - 1;

// The handler does no more than set this flag; Step tests it on entry and ends the run with an
// error.
volatile sig_atomic_t interrupted = 0;

void OnSignal(int) { interrupted = 1; }

int64_t Nanos(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             t.time_since_epoch())
      .count();
}

// What went wrong, on which connection.
Status OnConnection(int index, const Status& s) {
  return Status::Error("connection " + std::to_string(index) + ": " +
                       s.message());
}

}  // namespace

// Bytes read must be used up by Take before the next Read, for whichever peer, overwrites them.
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
                        std::unique_ptr<LoadRun>* out, SSL_CTX* tls,
                        int64_t first_source) {
  std::unique_ptr<LoadRun> run(new LoadRun());
  run->tls_ = tls;
  run->nodes_ = static_cast<int>(ports.size());
  run->receivers_ = receivers;
  run->senders_ = senders;
  run->ledger_ = ProbeLedger(receivers, senders, run->nodes_);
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
  // connecting_ falls when the server's first bytes arrive, not when connect() succeeds. in_flight
  // therefore limits the connections the server has yet to take in, and Step has to run between
  // batches to make room.
  for (int i = 0; i < total;) {
    while (i < total && run->connecting_ < in_flight) {
      auto p = std::make_unique<Peer>();
      p->index = i;
      p->sender = i >= receivers;
      // Receivers and senders are spread over the nodes separately. With 5 receivers and 2 nodes,
      // receiver 3 goes to node 1, and the first sender, index 5, to node 0.
      p->node = (p->sender ? i - receivers : i) % run->nodes_;
      // Senders as chat-client does: a line goes out when it is written.
      const uint32_t source =
          first_source < 0 ? 0 : SourceAddress(first_source + i);
      Status opened = p->conn.Open(ports[static_cast<size_t>(p->node)],
                                   p->sender, &p->connecting, source);
      if (!opened.ok()) return OnConnection(i, opened);
      ++run->connecting_;
      Status s = p->connecting ? run->Watch(*p, EPOLLOUT) : run->Connected(*p);
      if (!s.ok()) return s;
      // Peers are added in index order, so a peer's position equals its index; Step relies on that
      // to find the peer from an event's tag. They are held by pointer, so references stay good
      // while the vector grows.
      run->peers_.push_back(std::move(p));
      ++i;
    }
    if (Clock::now() >= deadline) {
      return Status::Error("only " + std::to_string(i) + " of " +
                           std::to_string(total) + " connections made in time");
    }
    // The short wait brings the loop back to the deadline test even if no event comes.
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

uint32_t LoadRun::SourceAddress(int64_t index) {
  // Each of the three low bytes runs from 1 to 254, avoiding 0 and 255. Index 254 gives a = 1, b =
  // 2, c = 1. Addresses repeat after 254 * 254 * 254 indices.
  const auto a = static_cast<uint32_t>(index % 254 + 1);
  const auto b = static_cast<uint32_t>(index / 254 % 254 + 1);
  const auto c = static_cast<uint32_t>(index / (254 * 254) % 254 + 1);
  return 0x7f000000u | c << 16 | b << 8 | a;
}

// Keeps the connections served until `fd` becomes readable. The descriptor is not read here and is
// taken out of the epoll set again, also after an error; left in, it would wake every later Step
// at once.
Status LoadRun::HoldUntil(int fd) {
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.u64 = kWakeTag;
  if (::epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, fd, &ev) != 0) {
    return Status::Error(SyscallErrorText("epoll_ctl", errno));
  }
  woken_ = false;
  Status s;
  while (s.ok() && !woken_) s = Step(1000);
  ::epoll_ctl(epoll_.get(), EPOLL_CTL_DEL, fd, nullptr);
  return s;
}

Status LoadRun::Connected(Peer& p) {
  p.connecting = false;
  if (tls_ == nullptr) {
    // Text queued while the connection was being made needs EPOLLOUT now, so that Step comes to
    // flush it.
    return Watch(p, EPOLLIN | (p.out.empty() ? 0u : unsigned{EPOLLOUT}));
  }
  Status s = p.conn.StartTls(tls_);
  if (!s.ok()) return OnConnection(p.index, s);
  p.handshaking = true;
  return Handshake(p);
}

Status LoadRun::Handshake(Peer& p) {
  bool done = false, want_write = false;
  Status s = p.conn.Handshake(&done, &want_write);
  if (!s.ok()) return OnConnection(p.index, s);
  // TLS may need to write before it can read or the reverse; waiting for the wrong one could stall
  // the handshake. Step calls again when the socket is ready.
  if (!done) return Watch(p, want_write ? EPOLLOUT : EPOLLIN);
  p.handshaking = false;
  s = Watch(p, EPOLLIN);
  // Probes queued meanwhile go now.
  return s.ok() && !p.out.empty() ? Flush(p) : s;
}

Status LoadRun::Watch(Peer& p, uint32_t events) {
  if (events == p.events) return Status();
  epoll_event ev{};
  ev.events = events;
  ev.data.u64 = static_cast<uint64_t>(p.index);
  // No events recorded means the socket is not in the epoll set yet. p.events is updated only
  // after epoll_ctl succeeds, so it matches what the kernel holds.
  int op = p.events == 0 ? EPOLL_CTL_ADD : EPOLL_CTL_MOD;
  if (::epoll_ctl(epoll_.get(), op, p.conn.fd(), &ev) != 0) {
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
    // A signal is no failure in itself; if it was one to stop on, the next Step reports it.
    if (errno == EINTR) return Status();
    return Status::Error(SyscallErrorText("epoll_wait", errno));
  }
  if (pool_) {
    Status failed = pool_->failure();
    if (!failed.ok()) return failed;
  }
  const Clock::time_point began = Clock::now();
  int64_t fresh_total = 0;
  for (int k = 0; k < n; ++k) {
    if (events[k].data.u64 == kTimerTag) {
      uint64_t expirations;
      // Reading clears the expiry, which would otherwise keep epoll_wait returning at once. The
      // count is not needed, as the plan is consulted after the loop in any case.
      [[maybe_unused]] ssize_t r =
          ::read(timer_.get(), &expirations, sizeof expirations);
      continue;
    }
    if (events[k].data.u64 == kWakeTag) {
      woken_ = true;
      continue;
    }
    Peer& p = *peers_[events[k].data.u64];
    uint32_t e = events[k].events;
    if (p.connecting) {
      Status s = p.conn.ConnectResult();
      if (!s.ok()) return OnConnection(p.index, s);
      s = Connected(p);
      if (!s.ok()) return s;
      continue;
    }
    if (p.handshaking) {
      Status s = Handshake(p);
      if (!s.ok()) return s;
      continue;
    }
    // Hang-ups and errors also go to Receive, where the read brings out the cause.
    if (e & (EPOLLIN | EPOLLHUP | EPOLLERR)) {
      Status s = Receive(p);
      if (!s.ok()) return s;
    }
    if (e & EPOLLOUT) {
      Status s = Flush(p);
      if (!s.ok()) return s;
    }
  }
  Status s;
  if (plan_) {
    for (int k = 0; k < senders_; ++k) {
      int64_t fresh = ledger_.TakeFresh(k);
      if (pool_) {
        const int64_t seen = pool_->Delivered(k);
        // The pool's counts are running totals, so the new deliveries are the difference: 500 seen
        // now after 420 before makes 80.
        fresh = seen - std::exchange(pool_seen_[static_cast<size_t>(k)], seen);
      }
      if (fresh > 0) plan_->Delivered(k, fresh);
      fresh_total += fresh;
    }
    s = FeedAttacker();
    // This comes after the deliveries are reported, so a window they open is used in the same
    // Step.
    if (s.ok()) s = FollowPlan();
  }
  // Work is what came: an event, or deliveries that open the window.
  if (n > 0 || fresh_total > 0) busy_ += Clock::now() - began;
  return s;
}

Status LoadRun::Receive(Peer& p) {
  // With TLS, until OpenSSL wants the socket again: what it holds of a
  // record read in part is not signalled. In plain text, one read a
  // wake-up.
  for (;;) {
    size_t n = 0;
    bool closed = false;
    Status s = p.conn.Read(buffer_.data(), buffer_.size(), &n, &closed);
    // Tested before the status, because a close may carry an error text, which is added to the
    // message.
    if (closed) {
      return Status::Error("the server closed connection " +
                           std::to_string(p.index) + " (of " +
                           std::to_string(peers_.size()) + ")" +
                           (s.message().empty() ? "" : ": " + s.message()));
    }
    if (!s.ok()) return OnConnection(p.index, s);
    if (n == 0) return Status();
    s = Take(p, n);
    if (!s.ok() || !p.conn.tls()) return s;
  }
}

Status LoadRun::Take(Peer& p, size_t n) {
  const Clock::time_point now = Clock::now();
  last_arrival_ = now;
  // The first bytes from the server prove that it has taken the connection in. This holds for
  // senders too, whose input is otherwise dropped.
  if (!p.admitted) {
    p.admitted = true;
    --connecting_;
  }
  if (p.sender) return Status();
  found_.clear();
  p.scanner.Feed(std::string_view(buffer_.data(), n), &found_);
  const int64_t now_ns = Nanos(now);
  for (const Probe& probe : found_) {
    ledger_.Arrived(p.index, p.node, probe, now_ns, result_,
                    counting_in_period_);
  }
  return Status();
}

Status LoadRun::Flush(Peer& p) {
  if (p.handshaking) return Status();  // it goes once the keys are agreed
  while (p.out_sent < p.out.size()) {
    size_t n = 0;
    Status s =
        p.conn.Write(p.out.data() + p.out_sent, p.out.size() - p.out_sent, &n);
    if (!s.ok()) return OnConnection(p.index, s);
    // The socket is full: out_sent marks where to go on, and EPOLLOUT brings Step back here. Once
    // all is written, that event must be dropped again, or an idle writable socket would wake the
    // loop constantly.
    if (n == 0) return Watch(p, EPOLLIN | EPOLLOUT);
    p.out_sent += n;
    if (&p == attacker_ && result_) {
      result_->attack_bytes += static_cast<int64_t>(n);
    }
  }
  p.out.clear();
  p.out_sent = 0;
  return p.connecting ? Status() : Watch(p, EPOLLIN);
}

Status LoadRun::SendProbe(int s, Clock::time_point due) {
  // Senders follow the receivers in peers_: with 100 receivers, sender 2 is peer 102. Each probe
  // is due at every receiver, so three sends raise `expected` by 300.
  Peer& p = *peers_[static_cast<size_t>(receivers_ + s)];
  p.out +=
      ProbeLine({static_cast<uint32_t>(s), ledger_.NextSeq(s), Nanos(due)});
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
  // A zero time would disarm the timer, hence at least 1 ns. The time is absolute, so one already
  // past fires at once. 2,500,000,000 ns splits into 2 s and 500,000,000 ns.
  int64_t ns = std::max<int64_t>(Nanos(wake), 1);
  spec.it_value.tv_sec = ns / 1'000'000'000;
  spec.it_value.tv_nsec = ns % 1'000'000'000;
  if (::timerfd_settime(timer_.get(), TFD_TIMER_ABSTIME, &spec, nullptr) != 0) {
    return Status::Error(SyscallErrorText("timerfd_settime", errno));
  }
  return Status();
}

