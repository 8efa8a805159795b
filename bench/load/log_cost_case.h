#ifndef CHAT_BENCH_LOAD_LOG_COST_CASE_H_
#define CHAT_BENCH_LOAD_LOG_COST_CASE_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/status.h"
#include "bench/load/load_cases.h"
#include "bench/load/load_config.h"
#include "bench/load/pubsub_baseline.h"

/// What the room's log costs: Redis's CPU per line with two nodes on it,
/// beside plain publish and subscribe carrying as many lines of the same
/// size; two nodes' deliveries per second against one node's; and the
/// time a node's own users' lines take, now that they go through Redis
/// first, against one node alone.
struct LogCostOutcome {
  int64_t receivers = 0, senders = 0;
  Outcome one, two;
  PubSubCost pubsub;
  std::string error;  ///< empty when it ran to the end
};

/// Reads "RECEIVERSxSENDERS[,...]", such as "100x10,10x100": a case for
/// each load.
bool ParseLogCost(std::string_view text, std::vector<LogCostOutcome>* cases);

/// Runs one node, two nodes on a Redis, then the pub/sub yardstick.
Status RunLogCost(const LoadConfig& config, LogCostOutcome* out);

/// The section of the report, with its goals met or missed.
void PrintLogCost(const LoadConfig& config,
                  const std::vector<LogCostOutcome>& cases);

#endif  // CHAT_BENCH_LOAD_LOG_COST_CASE_H_
