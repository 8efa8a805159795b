// The phases of a load run: warming up, draining, measuring, and the
// attacker's part in them.

#include <errno.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/timerfd.h>

#include <algorithm>

#include "bench/load/load_run.h"
#include "bench/load/receiver_pool.h"

namespace {

constexpr auto kWarmUpEvery = std::chrono::milliseconds(50);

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

}  // namespace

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
  Status opened = p->conn.Open(port, false, &p->connecting);
  if (!opened.ok()) return Status::Error("attacker: " + opened.message());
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
  while (ledger_.pairs_seen() < pairs) {
    Clock::time_point now = Clock::now();
    if (now >= deadline) {
      return Status::Error("the room was not complete in time: " +
                           std::to_string(pairs - ledger_.pairs_seen()) +
                           " of " + std::to_string(pairs) +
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
  ledger_.StartPhase();
  plan_ = std::make_unique<SendPlan>(std::move(plan));
  attack_ = std::move(attack);
  const int64_t others_start =
      receivers_ > 0 ? peers_[0]->scanner.other_lines() : 0;
  const double cpu_start = CpuSeconds();
  Status s = LendReceivers();
  // With the receivers on threads that never sleep, neither does this
  // one: a sender's window opens on their counts, which no epoll tells.
  const int most = pool_ ? 0 : 100;
  const Clock::time_point start = Clock::now();
  const Clock::time_point end = start + length;
  counting_in_period_ = true;
  busy_ = {};
  if (s.ok()) s = FeedAttacker();
  if (s.ok()) s = FollowPlan();
  while (s.ok() && Clock::now() < end) s = Step(MillisUntil(end, most));
  counting_in_period_ = false;
  if (pool_) pool_->Counting(false);
  result->seconds = std::chrono::duration<double>(Clock::now() - start).count();
  result->senders_busy =
      std::chrono::duration<double>(busy_).count() / result->seconds;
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
  while (s.ok() &&
         (pool_ ? pool_->delivered() : result->delivered) < result->expected &&
         Clock::now() < drain_end) {
    s = Step(MillisUntil(drain_end, most));
  }
  Status back = TakeBackReceivers(result);
  if (s.ok()) s = back;
  result->harness_cpu = CpuSeconds() - cpu_start;
  if (receivers_ > 0) {
    result->first_others = peers_[0]->scanner.other_lines() - others_start;
  }
  result_ = nullptr;
  return s;
}

Status LoadRun::LendReceivers() {
  if (receiver_threads_ <= 0 || receivers_ == 0) return Status();
  std::vector<Peer*> receivers;
  for (int i = 0; i < receivers_; ++i) {
    Peer& p = *peers_[static_cast<size_t>(i)];
    if (p.handshaking || p.connecting) continue;  // not one by now
    if (::epoll_ctl(epoll_.get(), EPOLL_CTL_DEL, p.conn.fd(), nullptr) != 0) {
      return Status::Error(SyscallErrorText("epoll_ctl", errno));
    }
    p.events = 0;
    receivers.push_back(&p);
  }
  pool_seen_.assign(static_cast<size_t>(senders_), 0);
  return ReceiverPool::Start(receiver_threads_, receivers, ledger_, senders_,
                             &pool_);
}

Status LoadRun::TakeBackReceivers(PhaseResult* result) {
  if (!pool_) return Status();
  Status s = pool_->Stop(result, &ledger_);
  pool_.reset();
  for (int i = 0; i < receivers_; ++i) {
    Peer& p = *peers_[static_cast<size_t>(i)];
    if (p.events != 0 || p.handshaking || p.connecting) continue;
    Status w = Watch(p, EPOLLIN);
    if (s.ok()) s = w;
  }
  return s;
}
