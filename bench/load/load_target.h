#ifndef CHAT_BENCH_LOAD_LOAD_TARGET_H_
#define CHAT_BENCH_LOAD_LOAD_TARGET_H_

#include <string>
#include <string_view>
#include <vector>

/// The server set-ups the load harness measures, and the attacks on a
/// room it measures bystanders under: each named once, in a table.

enum class Target { kOne, kFloor, kTwo, kNcat, kTls, kNcatTls };

/// What a target is made of.
struct TargetInfo {
  Target target;
  const char* flag;   ///< its name in -targets
  const char* title;  ///< its name in the report
  int nodes;          ///< servers the connections are dealt over
  bool ncat;          ///< ncat --chat, not chat-server
  bool redis;         ///< the nodes share a room through Redis
  bool tls;           ///< every connection speaks TLS
  bool floor;         ///< chat-floor, the least a server can do
};

/// Every target, in the order -targets lists them by default.
const std::vector<TargetInfo>& Targets();
const TargetInfo& Info(Target target);
/// The target named `flag` in -targets; false if there is none.
bool ParseTarget(std::string_view flag, Target* target);

enum class Attack { kFlood, kBurst };

/// "flood" or "burst", as in -attacks and in the report.
const char* AttackName(Attack attack);
/// The attack named `flag`; false if there is none.
bool ParseAttack(std::string_view flag, Attack* attack);

/// The faults an attacker found, each measured on one node with its
/// limits at their defaults: the memory a queued line really takes,
/// one address connecting and closing as fast as it can, and one
/// address's connections sending the longest lines their budget allows.
enum class Fault { kQueued, kChurn, kBigLines };

/// "queued", "churn" or "big-lines", as in -faults and in the report.
const char* FaultName(Fault fault);
/// The fault named `flag`; false if there is none.
bool ParseFault(std::string_view flag, Fault* fault);

/// The names a flag takes, for its error: "one, floor, two, ncat, tls, ncat-tls".
std::string TargetFlags();
std::string AttackFlags();
std::string FaultFlags();

#endif  // CHAT_BENCH_LOAD_LOAD_TARGET_H_
