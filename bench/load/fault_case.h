#ifndef CHAT_BENCH_LOAD_FAULT_CASE_H_
#define CHAT_BENCH_LOAD_FAULT_CASE_H_

#include <cstdint>
#include <string>

#include "base/status.h"
#include "bench/load/fault_clients.h"
#include "bench/load/load_config.h"
#include "bench/load/phase_result.h"

/// The attack-fault cases: one node, its limits at their defaults but
/// where a case says otherwise, every client from an address of its own
/// but the attacker's.

/// What one case saw.
struct FaultOutcome {
  Fault fault = Fault::kQueued;
  std::string error;  ///< empty when it ran to the end

  // Queued: output waiting for readers that never read.
  int64_t stalled = 0;        ///< connections that never read
  int64_t public_bytes = 0;   ///< bytes of one public line as delivered
  int64_t private_bytes = 0;  ///< and of one private line
  double public_lines = 0;    ///< lines queued in the server, each kind
  double private_lines = 0;
  int64_t public_kib = 0;  ///< VmRSS growth while each kind was queued
  int64_t private_kib = 0;

  // Churn and long lines: the bystanders, quiet and attacked.
  PhaseResult quiet, attacked;
  int64_t connects = 0;  ///< churn: connections the address opened
  BigLines big;          ///< long lines: what their connections did
  PacedReader reader;    ///< and what the paced reader got
};

/// Connections that never read in the queued case, and the public and the
/// private lines each of them gets queued in the server once the kernel's
/// buffers are full (some 4 MB a connection on loopback), together under
/// the server's soft limit of 256 KiB; the rate of the paced reader and the
/// long lines' size.
inline constexpr int64_t kStalled = 20;
inline constexpr int64_t kPublicEach = 5000;
inline constexpr int64_t kPrivateEach = 3000;
inline constexpr int64_t kReaderRate = 200 * 1000;
inline constexpr int64_t kLongLine = 64000;
inline constexpr int kLongLiners = 20;

/// Runs the case `out->fault`.
Status RunFault(const LoadConfig& config, FaultOutcome* out);

#endif  // CHAT_BENCH_LOAD_FAULT_CASE_H_
