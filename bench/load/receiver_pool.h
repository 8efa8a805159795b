#ifndef CHAT_BENCH_LOAD_RECEIVER_POOL_H_
#define CHAT_BENCH_LOAD_RECEIVER_POOL_H_

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "base/status.h"
#include "bench/common/io.h"
#include "bench/load/load_peer.h"
#include "bench/load/phase_result.h"
#include "bench/load/probe_ledger.h"

/// The receivers of a measured phase, read by threads of their own that
/// never sleep: each spins on an epoll of its own without waiting, so
/// that a server's write never has to wake a reader, which would charge
/// the wake-up to the server's core. Receivers are dealt out over the
/// threads in turn; each thread counts into a copy of the ledger and of
/// the phase's result, merged when the pool stops.
class ReceiverPool {
 public:
  /// Starts `threads` threads on `receivers`, which nobody else reads
  /// until Stop(), counting from `ledger` (a phase just begun) for
  /// `senders`.
  static Status Start(int threads, const std::vector<LoadPeer*>& receivers,
                      const ProbeLedger& ledger, int senders,
                      std::unique_ptr<ReceiverPool>* pool);
  ~ReceiverPool();

  /// Whether arrivals from now on count as in the sending period.
  void Counting(bool in_period) { in_period_ = in_period; }
  /// Deliveries of sender `s` so far, all threads; and of all senders.
  int64_t Delivered(int s) const;
  int64_t delivered() const;
  /// The first failure of a thread (the server closed a receiver), if
  /// any so far.
  Status failure() const;

  /// Stops the threads and adds what they counted to `result` and to
  /// `ledger` (the last probe each receiver saw from each sender), with
  /// the busiest thread's share of the time spent reading and counting
  /// rather than finding nothing, in `result->receivers_busy`.
  Status Stop(PhaseResult* result, ProbeLedger* ledger);

 private:
  struct Worker;

  ReceiverPool() = default;
  void Run(Worker* w);

  std::vector<std::unique_ptr<Worker>> workers_;
  std::vector<std::atomic<int64_t>> delivered_;  // per sender
  std::atomic<bool> in_period_{true};
  std::atomic<bool> stop_{false};
  std::atomic<bool> failed_{false};
};

#endif  // CHAT_BENCH_LOAD_RECEIVER_POOL_H_
