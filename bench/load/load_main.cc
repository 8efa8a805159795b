// chat-load: deliveries per second and latency of chat-server under many
// connections, one node, two nodes on one Redis, and ncat --chat, side by
// side, and one node with TLS beside ncat --chat --ssl; the latency of chatting
// users while one client attacks the room; and the memory of 10,000 idle
// connections. All on loopback. bench/run.sh builds and runs it.

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/descriptor_limit.h"
#include "base/flags.h"
#include "bench/load/fault_case.h"
#include "bench/load/fault_report.h"
#include "bench/load/half_open_case.h"
#include "bench/load/idle_holder.h"
#include "bench/load/load_cases.h"
#include "bench/load/load_config.h"
#include "bench/load/load_report.h"
#include "bench/load/load_servers.h"
#include "bench/load/log_cost_case.h"
#include "bench/load/scale_case.h"
#include "bench/load/scale_report.h"
#include "harness/child.h"

namespace {

using std::chrono::seconds;

std::vector<std::string> Split(std::string_view text) {
  std::vector<std::string> out;
  while (!text.empty()) {
    size_t comma = text.find(',');
    if (comma != 0) out.emplace_back(text.substr(0, comma));
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return out;
}

bool Numbers(std::string_view text, std::vector<int64_t>* out) {
  for (const std::string& item : Split(text)) {
    char* end = nullptr;
    long long v = std::strtoll(item.c_str(), &end, 10);
    if (*end != '\0' || v < 1) return false;
    out->push_back(v);
  }
  return !out->empty();
}

// Counts of the scale case; "max" is as many as the descriptors allow,
// -1.
bool Counts(std::string_view text, std::vector<int64_t>* out) {
  for (const std::string& item : Split(text)) {
    if (item == "max") {
      out->push_back(-1);
    } else if (!Numbers(item, out)) {
      return false;
    }
  }
  return true;
}

// This program's own path, for its helpers.
std::string Self() {
  char path[4096];
  ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
  return n > 0 ? std::string(path, static_cast<size_t>(n)) : "chat-load";
}

// Whether chat-server's option list names `option`.
bool ServerHasOption(const std::string& binary, const std::string& option) {
  UniqueFd read_end, write_end, in;
  if (!MakePipe(&read_end, &write_end).ok()) return false;
  in.Reset(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  SpawnOptions spawn;
  spawn.in = in.get();
  spawn.out = spawn.err = write_end.get();
  Child child;
  if (!Child::Spawn({binary, "-h"}, spawn, &child).ok()) return false;
  write_end.Reset();
  std::string seen;
  ReadUntil(read_end.get(), "\n  -" + option + " ", Clock::now() + seconds(10),
            &seen);
  ExitStatus status;
  child.Reap(Clock::now() + seconds(10), &status);
  return seen.find("\n  -" + option + " ") != std::string::npos;
}

// Runs a case if the descriptors it needs are there: what went wrong,
// empty if nothing did.
template <typename Run>
std::string Attempt(int64_t descriptors, rlim_t files, Run run) {
  if (static_cast<rlim_t>(descriptors + 64) > files) {
    return "not enough descriptors";
  }
  Status s = run();
  return s.ok() ? "" : s.message();
}

}  // namespace

int main(int argc, char** argv) {
  LoadRun::InterruptOnSignals();
  ::signal(SIGPIPE, SIG_IGN);

  LoadConfig config;
  std::vector<LogCostOutcome> log_cases;
  std::string receivers, senders, targets;
  FlagSet flags;
  flags.String(&config.server, "server", "build-bench/chat-server",
               "the chat-server binary to measure");
  flags.String(&config.floor, "floor", "",
               "the chat-floor binary (empty: the one beside chat-load)");
  flags.String(&config.logs, "logs", "",
               "folder for the servers' logs (empty: dropped)");
  flags.String(&receivers, "receivers", "100,1000", "receiver counts");
  flags.String(&senders, "senders", "1,10", "sender counts");
  flags.String(&targets, "targets", "one,floor,two,ncat,tls,ncat-tls",
               "servers to measure: one node, the floor, two nodes on Redis, "
               "ncat; one node with TLS, ncat with TLS");
  flags.Int(&config.seconds, "seconds", 4, "length of each measured phase");
  flags.Int(&config.window, "window", 32,
            "probes per sender in flight when going as fast as it goes");
  flags.Int(&config.receiver_threads, "receiver-threads", 3,
            "threads that read the receivers of a measured phase, never "
            "sleeping (0: the one thread that sends)");
  flags.Int(&config.paced, "paced", 20000,
            "deliveries per second offered in the paced phase");
  flags.Int(&config.idle, "idle", 10000, "idle connections (0: none)");
  flags.Int(&config.idle_tls, "idle-tls", 1000,
            "idle TLS connections, held apart (0: none)");
  std::string log_cost;
  flags.String(&log_cost, "log-cost", "100x10,10x50",
               "loads (RECEIVERSxSENDERS) of the room's log against pub/sub "
               "(empty: none)");
  std::string attacks;
  flags.String(&attacks, "attacks", "flood,burst",
               "attacks on the room to measure bystanders under (empty: "
               "none)");
  flags.Int(&config.attack_receivers, "attack-receivers", 100,
            "receivers chatting while one client attacks");
  flags.Int(&config.attack_senders, "attack-senders", 10,
            "senders chatting while one client attacks");
  flags.Int(&config.attack_paced, "attack-paced", 5000,
            "deliveries per second the bystanders make");
  flags.Int(&config.burst_ms, "burst-ms", 1000,
            "milliseconds between the attacker's bursts");
  std::string scale, scale_tls;
  flags.Int(&config.half_open, "half-open", 9000,
            "half-open TLS handshakes held at once in each of their cases "
            "(0: none)");
  flags.String(&scale, "scale", "5000,10000,max",
               "idle connections in each join storm, plain (max: as many as "
               "the descriptors allow; empty: none)");
  flags.String(&scale_tls, "scale-tls", "5000",
               "idle connections in each join storm, TLS (empty: none)");
  flags.Int(&config.scale_seconds, "scale-seconds", 6,
            "length of the join and the leave phases of a storm");
  flags.Int(&config.scale_receivers, "scale-receivers", 20,
            "bystanders of a storm whose latency is measured");
  flags.Int(&config.scale_senders, "scale-senders", 2,
            "bystanders of a storm who chat");
  flags.Int(&config.scale_lines, "scale-lines", 20,
            "lines a second the chatting bystanders send to the whole room");
  int64_t hold = 0, hold_port = 0, hold_from = 0, hold_in_flight = 0;
  bool hold_tls = false;
  flags.Int(&hold, "hold", 0,
            "run as a storm's helper: hold this many idle connections");
  flags.Int(&hold_port, "hold-port", 0, "the helper's server port");
  flags.Int(&hold_from, "hold-from", 0,
            "the helper's first source address, counted over 127.0.0.0/8");
  flags.Int(&hold_in_flight, "hold-in-flight", 250,
            "the helper's connections under way at once");
  flags.Bool(&hold_tls, "hold-tls", "the helper's connections speak TLS");
  std::string faults;
  flags.String(&faults, "faults", "queued,churn,big-lines",
               "faults an attacker found, measured on one node at its "
               "defaults (empty: none)");
  flags.Int(&config.long_line_seconds, "long-line-seconds", 35,
            "length of the attacked phase with long lines (past the "
            "server's 30 s soft limit)");
  flags.ParseOrExit(argc, argv);
  if (hold > 0) {
    RaiseDescriptorLimit();
    Status s = HoldIdle(static_cast<uint16_t>(hold_port), hold, hold_from,
                        hold_tls, static_cast<int>(hold_in_flight), 1, 0);
    if (!s.ok())
      std::fprintf(stderr, "chat-load -hold: %s\n", s.message().c_str());
    // Every connection closed by the kernel at once: the mass leave.
    std::_Exit(s.ok() ? 0 : 1);
  }
  for (const std::string& a : Split(attacks)) {
    if (!ParseAttack(a, &config.attacks.emplace_back())) {
      std::fprintf(stderr, "chat-load: unknown attack %s (%s)\n", a.c_str(),
                   AttackFlags().c_str());
      return 2;
    }
  }
  for (const std::string& f : Split(faults)) {
    if (!ParseFault(f, &config.faults.emplace_back())) {
      std::fprintf(stderr, "chat-load: unknown fault %s (%s)\n", f.c_str(),
                   FaultFlags().c_str());
      return 2;
    }
  }
  for (const std::string& t : Split(targets)) {
    if (!ParseTarget(t, &config.targets.emplace_back())) {
      std::fprintf(stderr, "chat-load: unknown target %s (%s)\n", t.c_str(),
                   TargetFlags().c_str());
      return 2;
    }
  }
  if (!Numbers(receivers, &config.receivers) ||
      !Numbers(senders, &config.senders) || config.seconds < 1 ||
      config.window < 1 || config.receiver_threads < 0 || config.paced < 1 || config.idle < 0 ||
      config.idle_tls < 0 || config.attack_receivers < 1 ||
      config.attack_senders < 1 || config.attack_paced < 1 ||
      config.burst_ms < 1 || !Counts(scale, &config.scale) ||
      !Counts(scale_tls, &config.scale_tls) || config.scale_seconds < 1 ||
      config.scale_receivers < 1 || config.scale_senders < 1 ||
      config.scale_lines < 1 || config.long_line_seconds < 1 ||
      !ParseLogCost(log_cost, &log_cases)) {
    std::fprintf(stderr, "chat-load: counts and times must be positive\n");
    return 2;
  }
  // Every client takes a descriptor, and so does each idle one.
  const rlim_t files = RaiseDescriptorLimit();

  std::map<Target, std::string> missing;
  if (::access(config.server.c_str(), X_OK) != 0) {
    std::fprintf(stderr, "chat-load: no chat-server at %s\n",
                 config.server.c_str());
    return 2;
  }
  if (!ServerHasOption(config.server, "redis")) {
    missing[Target::kTwo] = "this chat-server has no -redis option";
  } else if (std::system("command -v redis-server >/dev/null") != 0) {
    missing[Target::kTwo] = "redis-server is not installed";
  }
  if (!ServerHasOption(config.server, "tls-cert")) {
    missing[Target::kTls] = "this chat-server has no -tls-cert option";
  }
  if (config.floor.empty()) {
    const std::string self = Self();
    config.floor = self.substr(0, self.rfind('/') + 1) + "chat-floor";
  }
  if (::access(config.floor.c_str(), X_OK) != 0) {
    missing[Target::kFloor] = "no chat-floor at " + config.floor;
  }
  if (std::system("command -v ncat >/dev/null") != 0) {
    missing[Target::kNcat] = "ncat is not installed";
    missing[Target::kNcatTls] = "ncat is not installed";
  }

  std::vector<Outcome> outcomes;
  for (int64_t r : config.receivers) {
    for (int64_t n : config.senders) {
      for (Target target : config.targets) {
        if (missing.count(target)) continue;
        Outcome o;
        o.target = target;
        o.receivers = r;
        o.senders = n;
        std::fprintf(stderr, "%s, %lld receivers, %lld senders\n",
                     Info(target).title, static_cast<long long>(r),
                     static_cast<long long>(n));
        o.error =
            Attempt(r + n, files, [&] { return RunScenario(config, &o); });
        if (o.error == "interrupted") return 1;
        outcomes.push_back(std::move(o));
      }
    }
  }
  for (const auto& [target, why] : missing) {
    std::printf("%s left out: %s\n", Info(target).title, why.c_str());
  }
  if (!outcomes.empty()) {
    PrintTables(config, outcomes);
    PrintGoals(outcomes);
  }
  if (missing.count(Target::kTwo)) log_cases.clear();
  for (LogCostOutcome& o : log_cases) {
    std::fprintf(stderr, "the room's log against pub/sub\n");
    o.error = Attempt(o.receivers + o.senders, files,
                      [&] { return RunLogCost(config, &o); });
    if (o.error == "interrupted") return 1;
  }
  if (!log_cases.empty()) PrintLogCost(config, log_cases);
  std::vector<AttackOutcome> attacked;
  for (Attack attack : config.attacks) {
    for (Target target : config.targets) {
      // Attacks are measured in plain text only, on real servers.
      if (missing.count(target) || Info(target).tls || Info(target).floor) {
        continue;
      }
      AttackOutcome o;
      o.target = target;
      o.attack = attack;
      std::fprintf(stderr, "%s, attack: %s\n", Info(target).title,
                   AttackName(attack));
      o.error = Attempt(config.attack_receivers + config.attack_senders, files,
                        [&] { return RunAttack(config, &o); });
      if (o.error == "interrupted") return 1;
      attacked.push_back(std::move(o));
    }
  }
  if (!attacked.empty()) PrintAttacks(config, attacked);
  std::vector<FaultOutcome> faulted;
  for (Fault fault : config.faults) {
    FaultOutcome o;
    o.fault = fault;
    std::fprintf(stderr, "fault: %s\n", FaultName(fault));
    o.error = Attempt(config.attack_receivers + config.attack_senders +
                          kStalled + kLongLiners + 10,
                      files, [&] { return RunFault(config, &o); });
    if (o.error == "interrupted") return 1;
    faulted.push_back(std::move(o));
  }
  if (!faulted.empty()) PrintFaults(config, faulted);
  for (auto [count, tls] :
       {std::pair{config.idle, false}, std::pair{config.idle_tls, true}}) {
    if (count == 0 || (tls && missing.count(Target::kTls))) continue;
    PrintIdleHeading(count, tls);
    IdleOutcome idle;
    // Copies: clang 14 cannot capture a structured binding in a lambda.
    const int64_t n = count;
    const bool with_tls = tls;
    std::string error =
        Attempt(n, files, [&] { return RunIdle(config, n, with_tls, &idle); });
    if (error.empty()) PrintIdle(count, idle);
    if (!error.empty()) std::printf("  failed: %s\n", error.c_str());
  }
  std::vector<HalfOpenOutcome> half_open;
  for (HalfOpen kind : {HalfOpen::kPartialHello, HalfOpen::kUnfinished,
                        HalfOpen::kWholeHello}) {
    if (config.half_open == 0 || missing.count(Target::kTls)) break;
    HalfOpenOutcome o;
    o.kind = kind;
    o.count = config.half_open;
    std::fprintf(stderr, "half-open handshakes: %s\n", HalfOpenName(kind));
    o.error = Attempt(o.count, files, [&] { return RunHalfOpen(config, &o); });
    if (o.error == "interrupted") return 1;
    half_open.push_back(std::move(o));
  }
  if (!half_open.empty()) PrintHalfOpen(half_open);
  std::vector<ScaleOutcome> storms;
  const int64_t bystanders = config.scale_receivers + config.scale_senders;
  for (auto [counts, tls] :
       {std::pair{&config.scale, false}, std::pair{&config.scale_tls, true}}) {
    if (tls && missing.count(Target::kTls)) continue;
    for (int64_t count : *counts) {
      ScaleOutcome o;
      // The server's limit is this process's, which it inherits: room
      // for the bystanders and its own few descriptors.
      o.count =
          count > 0 ? count : static_cast<int64_t>(files) - bystanders - 64;
      o.tls = tls;
      std::fprintf(stderr, "scale: %lld idle connections%s\n",
                   static_cast<long long>(o.count), o.tls ? ", TLS" : "");
      const std::string self = Self();
      o.error = Attempt(o.count + bystanders, files,
                        [&] { return RunScale(config, self, &o); });
      if (o.error == "interrupted") return 1;
      storms.push_back(std::move(o));
    }
  }
  if (!storms.empty()) PrintScale(config, storms);
  return 0;
}
