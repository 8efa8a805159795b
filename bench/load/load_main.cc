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
#include "bench/load/load_cases.h"
#include "bench/load/load_config.h"
#include "bench/load/load_report.h"
#include "bench/load/load_servers.h"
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
  std::string receivers, senders, targets;
  FlagSet flags;
  flags.String(&config.server, "server", "build-bench/chat-server",
               "the chat-server binary to measure");
  flags.String(&config.logs, "logs", "",
               "folder for the servers' logs (empty: dropped)");
  flags.String(&receivers, "receivers", "100,1000", "receiver counts");
  flags.String(&senders, "senders", "1,10", "sender counts");
  flags.String(&targets, "targets", "one,two,ncat,tls,ncat-tls",
               "servers to measure: one node, two nodes on Redis, ncat; one "
               "node with TLS, ncat with TLS");
  flags.Int(&config.seconds, "seconds", 4, "length of each measured phase");
  flags.Int(&config.window, "window", 32,
            "probes per sender in flight when going as fast as it goes");
  flags.Int(&config.paced, "paced", 20000,
            "deliveries per second offered in the paced phase");
  flags.Int(&config.idle, "idle", 10000, "idle connections (0: none)");
  flags.Int(&config.idle_tls, "idle-tls", 1000,
            "idle TLS connections, held apart (0: none)");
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
  flags.ParseOrExit(argc, argv);
  for (const std::string& a : Split(attacks)) {
    if (!ParseAttack(a, &config.attacks.emplace_back())) {
      std::fprintf(stderr, "chat-load: unknown attack %s (%s)\n", a.c_str(),
                   AttackFlags().c_str());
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
      config.window < 1 || config.paced < 1 || config.idle < 0 ||
      config.idle_tls < 0 || config.attack_receivers < 1 ||
      config.attack_senders < 1 || config.attack_paced < 1 ||
      config.burst_ms < 1) {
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
  std::vector<AttackOutcome> attacked;
  for (Attack attack : config.attacks) {
    for (Target target : config.targets) {
      // Attacks are measured in plain text only.
      if (missing.count(target) || Info(target).tls) continue;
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
  return 0;
}
