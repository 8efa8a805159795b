#ifndef CHAT_BENCH_LOAD_FAULT_REPORT_H_
#define CHAT_BENCH_LOAD_FAULT_REPORT_H_

#include <vector>

#include "bench/load/fault_case.h"
#include "bench/load/load_config.h"

/// The attack-fault cases' rows on standard output, each with the goal it
/// is held to, met or missed.
void PrintFaults(const LoadConfig& config,
                 const std::vector<FaultOutcome>& outcomes);

#endif  // CHAT_BENCH_LOAD_FAULT_REPORT_H_
