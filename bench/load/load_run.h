#ifndef CHAT_BENCH_LOAD_LOAD_RUN_H_
#define CHAT_BENCH_LOAD_LOAD_RUN_H_

#include <cstdint>
#include <memory>
#include <vector>

#include "base/status.h"
#include "base/unique_fd.h"
#include "bench/common/io.h"
#include "bench/load/attack_plan.h"
#include "bench/load/load_peer.h"
#include "bench/load/load_probe.h"
#include "bench/load/phase_result.h"
#include "bench/load/probe_ledger.h"
#include "bench/load/send_plan.h"

typedef struct ssl_ctx_st SSL_CTX;
class ReceiverPool;

/// Many connections to one or more servers: receivers that only read,
/// and senders that write probes (and read and drop what they are sent),
/// dealt out over the servers in turn. One epoll loop in this thread
/// drives them all, but for the receivers of a measured phase, which
/// threads of their own read (ReceiverPool) when ReadOnThreads() asks.
class LoadRun {
 public:
  LoadRun(const LoadRun&) = delete;
  LoadRun& operator=(const LoadRun&) = delete;
  ~LoadRun();

  /// Opens `receivers` + `senders` connections to 127.0.0.1 at `ports`.
  /// A connection counts as made once the server has sent it something
  /// (every server here greets a newcomer); at most `in_flight` are
  /// under way at once, so that a server's accept queue does not overflow
  /// (the kernel then drops the handshake and retries it seconds later).
  /// With `tls`, every connection (the attacker's too) speaks TLS with
  /// those settings, a non-blocking handshake first. With a
  /// `first_source`, connection i comes from loopback address
  /// SourceAddress(first_source + i), not 127.0.0.1.
  static Status Connect(const std::vector<uint16_t>& ports, int receivers,
                        int senders, int in_flight, Clock::time_point deadline,
                        std::unique_ptr<LoadRun>* run, SSL_CTX* tls = nullptr,
                        int64_t first_source = -1);

  /// The `index`th of the addresses spread over 127.0.0.0/8 that
  /// connections come from when one address each is wanted (host order):
  /// 127.1.1.1, 127.1.1.2, ..., none ending in 0 or 255.
  static uint32_t SourceAddress(int64_t index);

  /// Reads and drops what the connections are sent until `fd` turns
  /// readable (a byte or its end).
  Status HoldUntil(int fd);

  /// Sends a probe from every sender every 50 ms until every receiver
  /// has had one from every sender, reading (and dropping) the notices of
  /// everybody joining meanwhile: then everybody is in the room.
  Status WarmUp(Clock::time_point deadline);

  /// Reads until nothing has arrived for `quiet`.
  Status Drain(Clock::duration quiet, Clock::time_point deadline);

  /// Opens one more connection, to `port`, for an attacker: it reads and
  /// drops what it is sent, and writes only while a Measure's `attack`
  /// says so.
  Status AddAttacker(uint16_t port, Clock::time_point deadline);

  /// Sends as `plan` says for `length`, then waits up to `drain` for the
  /// deliveries still owed. With `attack`, the attacker writes as it says
  /// during `length`; what it has not written by then is dropped.
  Status Measure(SendPlan plan, Clock::duration length, Clock::duration drain,
                 PhaseResult* result,
                 std::unique_ptr<AttackPlan> attack = nullptr);

  /// Has the receivers of each measured phase read by `threads` threads
  /// of their own that never sleep, and this thread, which then sends,
  /// never sleep either; 0: this thread reads them too, as it waits.
  void ReadOnThreads(int threads) { receiver_threads_ = threads; }

  /// Makes SIGINT and SIGTERM end the wait under way with an error, so
  /// that the servers are stopped and reaped on the way out.
  static void InterruptOnSignals();

 private:
  using Peer = LoadPeer;

  LoadRun();

  /// One epoll_wait of at most `timeout_ms` and what it reports.
  Status Step(int timeout_ms);
  /// Reads what `p` has been sent and counts the probes in it.
  Status Receive(Peer& p);
  /// Counts the probes in the `n` bytes just read into the buffer.
  Status Take(Peer& p, size_t n);
  /// The socket of `p` is connected: its TLS handshake begins, if any.
  Status Connected(Peer& p);
  /// Goes on with the TLS handshake of `p`.
  Status Handshake(Peer& p);
  /// Writes what `p` has queued as far as the socket takes it.
  Status Flush(Peer& p);
  /// Queues a probe from sender `s`, stamped `due`, and flushes it.
  Status SendProbe(int s, Clock::time_point due);
  /// Sends what the plan says is due now.
  Status FollowPlan();
  /// Queues what the attack says is due now, and flushes it.
  Status FeedAttacker();
  Status Watch(Peer& p, uint32_t events);
  /// Hands the receivers to threads of their own for a phase, and takes
  /// them back into this thread's loop, the counts merged into `result`.
  Status LendReceivers();
  Status TakeBackReceivers(PhaseResult* result);

  int nodes_ = 1;
  SSL_CTX* tls_ = nullptr;
  int connecting_ = 0;  // connections not yet greeted by the server
  Clock::time_point last_arrival_{};
  int receivers_ = 0;
  int senders_ = 0;
  UniqueFd epoll_;
  UniqueFd timer_;  // wakes the loop when a paced probe falls due
  std::vector<std::unique_ptr<Peer>> peers_;  // receivers, then senders
  ProbeLedger ledger_;
  std::unique_ptr<SendPlan> plan_;
  std::unique_ptr<AttackPlan> attack_;
  Peer* attacker_ = nullptr;
  PhaseResult* result_ = nullptr;
  bool counting_in_period_ = false;
  bool woken_ = false;  // HoldUntil's descriptor turned readable
  std::vector<Probe> found_;
  std::vector<char> buffer_;
  int receiver_threads_ = 0;
  std::unique_ptr<ReceiverPool> pool_;  // while the receivers are lent
  std::vector<int64_t> pool_seen_;      // of pool_->Delivered(), per sender
  Clock::duration busy_{};              // this thread's work in a phase
};

#endif  // CHAT_BENCH_LOAD_LOAD_RUN_H_
