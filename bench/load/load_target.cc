#include "bench/load/load_target.h"

namespace {

struct AttackInfo {
  Attack attack;
  const char* flag;
};

const AttackInfo kAttacks[] = {{Attack::kFlood, "flood"},
                               {Attack::kBurst, "burst"}};

struct FaultInfo {
  Fault fault;
  const char* flag;
};

const FaultInfo kFaults[] = {{Fault::kQueued, "queued"},
                             {Fault::kChurn, "churn"},
                             {Fault::kBigLines, "big-lines"}};

}  // namespace

const std::vector<TargetInfo>& Targets() {
  static const std::vector<TargetInfo> targets = {
      {Target::kOne, "one", "chat-server, one node", 1, false, false, false,
       false},
      {Target::kFloor, "floor", "the floor (chat-floor)", 1, false, false,
       false, true},
      {Target::kTwo, "two", "chat-server, two nodes + Redis", 2, false, true,
       false, false},
      {Target::kNcat, "ncat", "ncat --chat", 1, true, false, false, false},
      {Target::kTls, "tls", "chat-server, one node, TLS", 1, false, false,
       true, false},
      {Target::kNcatTls, "ncat-tls", "ncat --chat --ssl", 1, true, false, true,
       false},
  };
  return targets;
}

const TargetInfo& Info(Target target) {
  for (const TargetInfo& info : Targets()) {
    if (info.target == target) return info;
  }
  return Targets().front();  // not reached: every target is in the table
}

bool ParseTarget(std::string_view flag, Target* target) {
  for (const TargetInfo& info : Targets()) {
    if (flag == info.flag) {
      *target = info.target;
      return true;
    }
  }
  return false;
}

const char* AttackName(Attack attack) {
  for (const AttackInfo& info : kAttacks) {
    if (info.attack == attack) return info.flag;
  }
  return kAttacks[0].flag;  // not reached
}

bool ParseAttack(std::string_view flag, Attack* attack) {
  for (const AttackInfo& info : kAttacks) {
    if (flag == info.flag) {
      *attack = info.attack;
      return true;
    }
  }
  return false;
}

std::string TargetFlags() {
  std::string text;
  for (const TargetInfo& info : Targets()) {
    if (!text.empty()) text += ", ";
    text += info.flag;
  }
  return text;
}

std::string AttackFlags() {
  std::string text;
  for (const AttackInfo& info : kAttacks) {
    if (!text.empty()) text += ", ";
    text += info.flag;
  }
  return text;
}

const char* FaultName(Fault fault) {
  for (const FaultInfo& info : kFaults) {
    if (info.fault == fault) return info.flag;
  }
  return kFaults[0].flag;  // not reached
}

bool ParseFault(std::string_view flag, Fault* fault) {
  for (const FaultInfo& info : kFaults) {
    if (flag == info.flag) {
      *fault = info.fault;
      return true;
    }
  }
  return false;
}

std::string FaultFlags() {
  std::string text;
  for (const FaultInfo& info : kFaults) {
    if (!text.empty()) text += ", ";
    text += info.flag;
  }
  return text;
}
