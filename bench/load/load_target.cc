#include "bench/load/load_target.h"

namespace {

// A name in a flag for each value of an enum, in a table of its own.
template <typename E>
struct Named {
  E value;
  const char* flag;
};

const Named<Attack> kAttacks[] = {{Attack::kFlood, "flood"},
                                  {Attack::kBurst, "burst"}};

const Named<Fault> kFaults[] = {{Fault::kQueued, "queued"},
                                {Fault::kChurn, "churn"},
                                {Fault::kBigLines, "big-lines"}};

template <typename E, size_t N>
const char* NameIn(const Named<E> (&table)[N], E value) {
  for (const Named<E>& named : table) {
    if (named.value == value) return named.flag;
  }
  return table[0].flag;  // not reached: every value is in its table
}

template <typename E, size_t N>
bool ParseIn(const Named<E> (&table)[N], std::string_view flag, E* value) {
  for (const Named<E>& named : table) {
    if (flag == named.flag) {
      *value = named.value;
      return true;
    }
  }
  return false;
}

template <typename E, size_t N>
std::string FlagsIn(const Named<E> (&table)[N]) {
  std::string text;
  for (const Named<E>& named : table) {
    if (!text.empty()) text += ", ";
    text += named.flag;
  }
  return text;
}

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

const char* AttackName(Attack attack) { return NameIn(kAttacks, attack); }

bool ParseAttack(std::string_view flag, Attack* attack) {
  return ParseIn(kAttacks, flag, attack);
}

const char* FaultName(Fault fault) { return NameIn(kFaults, fault); }

bool ParseFault(std::string_view flag, Fault* fault) {
  return ParseIn(kFaults, flag, fault);
}

std::string TargetFlags() {
  std::string text;
  for (const TargetInfo& info : Targets()) {
    if (!text.empty()) text += ", ";
    text += info.flag;
  }
  return text;
}

std::string AttackFlags() { return FlagsIn(kAttacks); }

std::string FaultFlags() { return FlagsIn(kFaults); }
