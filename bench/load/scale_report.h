#ifndef CHAT_BENCH_LOAD_SCALE_REPORT_H_
#define CHAT_BENCH_LOAD_SCALE_REPORT_H_

#include <vector>

#include "bench/load/load_config.h"
#include "bench/load/scale_case.h"

/// The scale case's table on standard output, and the goals it is held
/// to: admission in seconds and linear, bystanders answered, the leave
/// giving everything back, memory per connection.
void PrintScale(const LoadConfig& config,
                const std::vector<ScaleOutcome>& outcomes);

#endif  // CHAT_BENCH_LOAD_SCALE_REPORT_H_
