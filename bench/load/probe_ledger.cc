/*
 * Judges each arriving probe by its sequence number against two marks: where the sender's current
 * phase began, and the last number this receiver saw from that sender. Numbers start at 1 and run
 * on across phases, so 0 can stand for "nothing seen yet".
 */
#include "bench/load/probe_ledger.h"

#include <algorithm>
#include <utility>

ProbeLedger::ProbeLedger(int receivers, int senders, int nodes)
    : senders_(senders),
      nodes_(nodes),
      next_seq_(static_cast<size_t>(senders), 1),
      first_seq_(static_cast<size_t>(senders), 1),
      last_seq_(static_cast<size_t>(receivers) * senders, 0),
      fresh_(static_cast<size_t>(senders), 0) {}

// The receivers' last numbers are kept. After three probes, next_seq_ is 4: number 2 is then
// dropped as old, and 4 counts.
void ProbeLedger::StartPhase() {
  first_seq_ = next_seq_;
  std::fill(fresh_.begin(), fresh_.end(), 0);
}

void ProbeLedger::Arrived(int receiver, int node, const Probe& probe,
                          int64_t now_ns, PhaseResult* result, bool in_period) {
  if (probe.sender >= static_cast<uint32_t>(senders_)) return;
  size_t s = probe.sender;
  // A late probe of an earlier phase belongs to none.
  if (probe.seq < first_seq_[s]) return;
  // One row per receiver, one column per sender. A gap is in order: 5 after 3 counts, and a 4
  // after that is misordered.
  uint64_t& last = last_seq_[static_cast<size_t>(receiver) * senders_ + s];
  bool in_order = probe.seq > last;
  if (last == 0) ++pairs_seen_;
  if (in_order) last = probe.seq;
  if (!result) return;
  if (!in_order) {
    ++result->misordered;
    return;
  }
  ++result->delivered;
  if (in_period) ++result->in_period;
  ++fresh_[s];
  int sender_node = static_cast<int>(s) % nodes_;
  (sender_node == node ? result->same_node : result->cross_node)
      .Add(now_ns - probe.sent_ns);
}

// Copies one receiver's row and leaves the others, which the copy may hold stale; pairs_seen_ is
// not carried over.
void ProbeLedger::AdoptReceiver(const ProbeLedger& other, int receiver) {
  const size_t first = static_cast<size_t>(receiver) * senders_;
  std::copy_n(other.last_seq_.begin() + static_cast<std::ptrdiff_t>(first),
              senders_, last_seq_.begin() + static_cast<std::ptrdiff_t>(first));
}

int64_t ProbeLedger::TakeFresh(int s) {
  return std::exchange(fresh_[static_cast<size_t>(s)], 0);
}
