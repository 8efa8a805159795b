#ifndef CHAT_BENCH_LOAD_LOAD_REPORT_H_
#define CHAT_BENCH_LOAD_LOAD_REPORT_H_

#include <cstdint>
#include <vector>

#include "bench/load/load_cases.h"
#include "bench/load/load_config.h"

/// chat-load's report on standard output: the tables of each section and
/// the goals they are held to.

/// Deliveries per second and latency, as fast as each goes and paced,
/// with the cases that failed and why.
void PrintTables(const LoadConfig& config,
                 const std::vector<Outcome>& outcomes);

/// The goals (TLS and plain against ncat, two nodes against one), met or
/// missed, for the loads measured on both sides of each.
void PrintGoals(const std::vector<Outcome>& outcomes);

/// Bystanders' latency, quiet and attacked.
void PrintAttacks(const LoadConfig& config,
                  const std::vector<AttackOutcome>& outcomes);

/// The heading of an idle section, printed before it runs.
void PrintIdleHeading(int64_t count, bool tls);
/// The memory it measured.
void PrintIdle(int64_t count, const IdleOutcome& idle);

#endif  // CHAT_BENCH_LOAD_LOAD_REPORT_H_
