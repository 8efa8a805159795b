#ifndef CHAT_BENCH_LOAD_LOAD_CASES_H_
#define CHAT_BENCH_LOAD_LOAD_CASES_H_

#include <cstdint>
#include <string>
#include <vector>

#include "base/status.h"
#include "base/unique_fd.h"
#include "bench/load/load_config.h"
#include "bench/load/load_run.h"
#include "bench/load/load_target.h"

/// The cases chat-load measures, each on servers of its own.

/// chat-server's options where the load comes from one address, or from
/// addresses that stand for many hosts: the limits per address lifted.
const std::vector<std::string>& OneAddressOptions();

/// What one server set-up did under one load.
struct Outcome {
  Target target = Target::kOne;
  int64_t receivers = 0, senders = 0;
  std::string error;  ///< empty when it ran to the end
  PhaseResult fast, paced;
  double setup = 0;    ///< seconds to connect everybody and warm up
  double offered = 0;  ///< deliveries/s offered when paced
  double fast_cpu = 0, paced_cpu = 0;  ///< server cores busy, all processes
  double redis_fast_s = 0, redis_paced_s = 0;  ///< Redis's CPU time alone
};

/// Starts the servers of `out->target`, connects, warms up, and measures
/// as fast as it goes, then paced.
Status RunScenario(const LoadConfig& config, Outcome* out);

/// Chatting users' latency on one set-up, quiet and then while one client
/// attacks the room.
struct AttackOutcome {
  Target target = Target::kOne;
  Attack attack = Attack::kFlood;
  std::string error;  ///< empty when it ran to the end
  PhaseResult quiet, attacked;
};

/// Starts the servers of `out->target` with flood control at its
/// defaults, connects the bystanders and the attacker (on the first
/// node), and measures the bystanders paced, first with the attacker
/// idle, then attacking.
Status RunAttack(const LoadConfig& config, AttackOutcome* out);

/// The log of a case's servers: `name`.log in the folder of -logs, or
/// nowhere without it.
Status OpenLog(const LoadConfig& config, const std::string& name,
               UniqueFd* log);

/// The memory of idle connections on one node.
struct IdleOutcome {
  int64_t before_kib = 0;  ///< resident before they connect
  int64_t after_kib = 0;   ///< with them all
  int64_t peak_kib = 0;
  double connect_s = 0;  ///< until all were connected
  double settled_s = 0;  ///< until every joined notice was delivered
};

/// Holds `count` idle connections on one node, with TLS or without, and
/// reads its memory.
Status RunIdle(const LoadConfig& config, int64_t count, bool tls,
               IdleOutcome* out);

#endif  // CHAT_BENCH_LOAD_LOAD_CASES_H_
