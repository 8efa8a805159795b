#ifndef CHAT_BENCH_LOAD_PROBE_LEDGER_H_
#define CHAT_BENCH_LOAD_PROBE_LEDGER_H_

#include <cstdint>
#include <vector>

#include "bench/load/load_probe.h"
#include "bench/load/phase_result.h"

/// The load run's account of its probes: the sequence numbers each
/// sender gives out, the last each receiver has seen from each sender,
/// and what arrivals count for in a phase. No sockets: the run tells it
/// what it sent and what came.
class ProbeLedger {
 public:
  ProbeLedger() = default;
  /// For `receivers` and `senders` dealt in turn over `nodes` servers.
  ProbeLedger(int receivers, int senders, int nodes);

  /// The sequence number of the next probe of sender `s`.
  uint64_t NextSeq(int s) { return next_seq_[static_cast<size_t>(s)]++; }

  /// A phase begins: probes sent before now count for none of it.
  void StartPhase();

  /// `probe` came to `receiver`, on `node`, at `now_ns`. With `result`,
  /// it is counted there: delivered (and `in_period`) and its latency,
  /// same node or across, or misordered if it is not newer than the last
  /// from its sender.
  void Arrived(int receiver, int node, const Probe& probe, int64_t now_ns,
               PhaseResult* result, bool in_period);

  /// Takes from `other`, a copy that counted `receiver`'s arrivals on
  /// another thread, the last probe it saw from each sender.
  void AdoptReceiver(const ProbeLedger& other, int receiver);

  /// Deliveries of sender `s` counted since the last call.
  int64_t TakeFresh(int s);

  /// Receiver and sender pairs between which a probe has come.
  int64_t pairs_seen() const { return pairs_seen_; }

 private:
  int senders_ = 0;
  int nodes_ = 1;
  int64_t pairs_seen_ = 0;
  std::vector<uint64_t> next_seq_;   // per sender
  std::vector<uint64_t> first_seq_;  // per sender, this phase
  std::vector<uint64_t> last_seq_;   // per receiver and sender
  std::vector<int64_t> fresh_;       // deliveries per sender, not taken
};

#endif  // CHAT_BENCH_LOAD_PROBE_LEDGER_H_
