#ifndef CHAT_BENCH_LOAD_HALF_OPEN_CASE_H_
#define CHAT_BENCH_LOAD_HALF_OPEN_CASE_H_

#include <cstdint>
#include <string>
#include <vector>

#include "base/status.h"
#include "bench/load/load_config.h"

/// Half-open TLS handshakes: connections that send the start of a
/// handshake and wait, on one node with TLS, its limits per address
/// lifted. What each costs the server while it waits, and what the
/// server keeps once they have all gone.

/// What the connections send before they wait.
enum class HalfOpen {
  kPartialHello,  ///< 100 bytes of a hello
  kUnfinished,    ///< 16 KB of a 16 KiB record
  kWholeHello,    ///< a real client's whole hello
};

struct HalfOpenOutcome {
  HalfOpen kind = HalfOpen::kPartialHello;
  int64_t count = 0;
  int64_t before_kib = 0;  ///< resident after one handshake, before them
  int64_t held_kib = 0;    ///< with them all waiting
  int64_t after_kib = 0;   ///< once they have gone
  std::string error;       ///< empty when it ran to the end
};

const char* HalfOpenName(HalfOpen kind);

/// Runs `out->count` connections of `out->kind`.
Status RunHalfOpen(const LoadConfig& config, HalfOpenOutcome* out);

/// The table of them all, with the goals.
void PrintHalfOpen(const std::vector<HalfOpenOutcome>& outcomes);

#endif  // CHAT_BENCH_LOAD_HALF_OPEN_CASE_H_
