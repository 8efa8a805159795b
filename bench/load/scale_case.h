#ifndef CHAT_BENCH_LOAD_SCALE_CASE_H_
#define CHAT_BENCH_LOAD_SCALE_CASE_H_

#include <cstdint>
#include <string>

#include "base/status.h"
#include "bench/load/load_config.h"
#include "bench/load/phase_result.h"

/// The scale case: one node, a few chatting bystanders, and a join storm
/// of idle connections from helper processes (each from an address of its
/// own), held, then all gone at once.

/// What one storm did.
struct ScaleOutcome {
  int64_t count = 0;  ///< idle connections
  bool tls = false;
  std::string error;         ///< empty when it ran to the end
  double admit_s = 0;        ///< until the server had greeted them all
  double freed_s = 0;        ///< from the leave until their sockets were closed
  PhaseResult join;          ///< the bystanders while they came
  PhaseResult leave;         ///< and while they left
  int64_t before_kib = 0;    ///< resident with the bystanders only
  int64_t joined_kib = 0;    ///< with them all, idle
  int64_t peak_kib = 0;      ///< the high-water mark with them all
  int64_t left_kib = 0;      ///< once they had gone
  int64_t sockets_left = 0;  ///< sockets still open beyond the bystanders'
};

/// Idle connections per helper process: few enough that one thread reads
/// what the room sends them all (20 lines a second to 10,000 is 200,000
/// reads) without delaying their greetings, which it times.
inline constexpr int64_t kHeldPerProcess = 2500;

/// Runs one storm of `out->count` connections, with TLS if `out->tls`;
/// `self` is this program, for the helpers.
Status RunScale(const LoadConfig& config, const std::string& self,
                ScaleOutcome* out);

#endif  // CHAT_BENCH_LOAD_SCALE_CASE_H_
