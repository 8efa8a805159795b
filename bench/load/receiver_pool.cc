/*
 * Reads the receivers' connections on spinning threads and counts their probes without locks.
 * Start gives each worker its own epoll, ledger copy and result, and Run touches no other
 * worker's. While the threads run, they share just atomics: the deliveries per sender, the period
 * flag, and the stop and failure flags. Stop joins the threads before it reads what they counted,
 * and that join is what makes the plain fields readable.
 */
#include "bench/load/receiver_pool.h"

#include <errno.h>
#include <sys/epoll.h>

#include <algorithm>
#include <string_view>

#include "base/fd_io.h"
#include "base/unique_fd.h"

struct ReceiverPool::Worker {
  UniqueFd epoll;
  std::vector<LoadPeer*> peers;
  ProbeLedger ledger;
  PhaseResult result;
  std::vector<char> buffer = std::vector<char>(size_t{1} << 16);
  std::vector<Probe> found;
  Status error;  // read once the thread has ended
  double busy = 0;
  std::thread thread;
};

Status ReceiverPool::Start(int threads, const std::vector<LoadPeer*>& receivers,
                           const ProbeLedger& ledger, int senders,
                           std::unique_ptr<ReceiverPool>* out) {
  std::unique_ptr<ReceiverPool> pool(new ReceiverPool());
  pool->delivered_ =
      std::vector<std::atomic<int64_t>>(static_cast<size_t>(senders));
  // At least one thread, and no more than there are receivers: 8 threads for 3 receivers become 3,
  // and 0 become 1.
  const size_t count = std::max<size_t>(
      1, std::min(static_cast<size_t>(std::max(threads, 1)), receivers.size()));
  for (size_t t = 0; t < count; ++t) {
    auto w = std::make_unique<Worker>();
    w->epoll.Reset(::epoll_create1(EPOLL_CLOEXEC));
    if (!w->epoll.valid()) {
      return Status::Error(SyscallErrorText("epoll_create1", errno));
    }
    w->ledger = ledger;
    pool->workers_.push_back(std::move(w));
  }
  for (size_t i = 0; i < receivers.size(); ++i) {
    Worker& w = *pool->workers_[i % count];
    epoll_event ev{};
    ev.events = EPOLLIN;
    // The event carries the peer's index in this worker's list, so it is taken before the
    // push_back below. With two threads, receivers 0, 2 and 4 go to the first.
    ev.data.u64 = w.peers.size();
    if (::epoll_ctl(w.epoll.get(), EPOLL_CTL_ADD, receivers[i]->conn.fd(),
                    &ev) != 0) {
      return Status::Error(SyscallErrorText("epoll_ctl", errno));
    }
    w.peers.push_back(receivers[i]);
  }
  // Threads start once every epoll is filled, so `peers` no longer changes under them. An error
  // return above leaves threads unstarted, which the destructor's joinable() check allows for.
  for (auto& w : pool->workers_) {
    Worker* worker = w.get();
    ReceiverPool* self = pool.get();
    w->thread = std::thread([self, worker] { self->Run(worker); });
  }
  *out = std::move(pool);
  return Status();
}

ReceiverPool::~ReceiverPool() {
  stop_ = true;
  for (auto& w : workers_) {
    if (w->thread.joinable()) w->thread.join();
  }
}

int64_t ReceiverPool::Delivered(int s) const {
  return delivered_[static_cast<size_t>(s)].load(std::memory_order_relaxed);
}

int64_t ReceiverPool::delivered() const {
  int64_t total = 0;
  for (const auto& d : delivered_) total += d.load(std::memory_order_relaxed);
  return total;
}

Status ReceiverPool::failure() const {
  return failed_ ? Status::Error("a receiver failed") : Status();
}

void ReceiverPool::Run(Worker* w) {
  const Clock::time_point start = Clock::now();
  Clock::duration busy{};
  epoll_event events[64];
  const int senders = static_cast<int>(delivered_.size());
  while (!stop_.load(std::memory_order_relaxed) && w->error.ok()) {
    int n = ::epoll_wait(w->epoll.get(), events, 64, 0);  // never sleeps
    if (n <= 0) continue;
    const Clock::time_point began = Clock::now();
    // Read once a round, so a change of period takes effect with the next batch of events.
    const bool in_period = in_period_.load(std::memory_order_relaxed);
    for (int k = 0; k < n && w->error.ok(); ++k) {
      LoadPeer& p = *w->peers[events[k].data.u64];
      // With TLS, until OpenSSL wants the socket again; in plain text,
      // one read a wake-up.
      for (;;) {
        size_t got = 0;
        bool closed = false;
        Status s =
            p.conn.Read(w->buffer.data(), w->buffer.size(), &got, &closed);
        if (closed || !s.ok()) {
          w->error = Status::Error(
              "the server closed connection " + std::to_string(p.index) +
              (s.message().empty() ? "" : ": " + s.message()));
          break;
        }
        if (got == 0) break;
        // Taken before the bytes are scanned, so that parsing adds nothing to the latency; probes
        // from one read share it.
        const int64_t now_ns =
            std::chrono::duration_cast<std::chrono::nanoseconds>(
                Clock::now().time_since_epoch())
                .count();
        w->found.clear();
        p.scanner.Feed(std::string_view(w->buffer.data(), got), &w->found);
        for (const Probe& probe : w->found) {
          w->ledger.Arrived(p.index, p.node, probe, now_ns, &w->result,
                            in_period);
        }
        // OpenSSL may hold bytes it has already taken from the socket, which epoll cannot report.
        // In plain text the rest stays in the socket, and the level-triggered epoll reports it
        // again.
        if (!p.conn.tls()) break;
      }
    }
    // Published once a round rather than per probe, so Delivered() can trail by the round under
    // way. Relaxed order is enough for plain counts.
    for (int s = 0; s < senders; ++s) {
      if (int64_t fresh = w->ledger.TakeFresh(s)) {
        delivered_[static_cast<size_t>(s)].fetch_add(fresh,
                                                     std::memory_order_relaxed);
      }
    }
    busy += Clock::now() - began;
  }
  // The message itself is not atomic, so failure() sees this flag alone and Stop() gives the
  // details.
  if (!w->error.ok()) failed_ = true;
  w->busy = std::chrono::duration<double>(busy) /
            std::max(Clock::now() - start, Clock::duration(1));
}

// Counts are merged even from a worker that failed, and the error returned is the first in worker
// order, not in time. To be called once, since joining a thread twice throws.
Status ReceiverPool::Stop(PhaseResult* result, ProbeLedger* ledger) {
  stop_ = true;
  Status first;
  for (auto& w : workers_) {
    w->thread.join();
    if (first.ok() && !w->error.ok()) first = w->error;
    result->delivered += w->result.delivered;
    result->in_period += w->result.in_period;
    result->misordered += w->result.misordered;
    result->same_node.Merge(w->result.same_node);
    result->cross_node.Merge(w->result.cross_node);
    result->receivers_busy = std::max(result->receivers_busy, w->busy);
    // Each receiver belongs to one worker, so the rows taken back never overwrite each other.
    for (const LoadPeer* p : w->peers)
      ledger->AdoptReceiver(w->ledger, p->index);
  }
  return first;
}
