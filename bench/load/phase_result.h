#ifndef CHAT_BENCH_LOAD_PHASE_RESULT_H_
#define CHAT_BENCH_LOAD_PHASE_RESULT_H_

#include <cstdint>

#include "bench/load/latency_histogram.h"

/// What one measured phase of a load run saw.
struct PhaseResult {
  double seconds = 0;           ///< the sending period
  int64_t sent = 0;             ///< probes sent
  int64_t expected = 0;         ///< deliveries they should make
  int64_t delivered = 0;        ///< deliveries that came, by the end
  int64_t in_period = 0;        ///< deliveries that came while sending went on
  int64_t misordered = 0;       ///< probes that came twice or out of order
  double harness_cpu = 0;       ///< CPU seconds the harness used, all of it
  /// The share of the period the harness spent on work rather than
  /// finding none: the busiest receiving thread's, and the sending
  /// thread's. Near 1, the harness may be what limits the rate.
  double receivers_busy = 0;
  double senders_busy = 0;
  LatencyHistogram same_node;   ///< sender and receiver on one node
  LatencyHistogram cross_node;  ///< on different nodes
  int64_t attack_bytes = 0;     ///< the attacker's bytes the server took
  int64_t attack_bursts = 0;    ///< and its bursts, written and skipped
  int64_t attack_skipped = 0;
  int64_t first_others = 0;  ///< lines without a probe the first receiver got
  /// Deliveries per second of the sending period.
  double rate() const { return seconds > 0 ? in_period / seconds : 0; }
};

#endif  // CHAT_BENCH_LOAD_PHASE_RESULT_H_
