// chat-load: deliveries per second and latency of chat-server under many
// connections, one node, two nodes on one Redis, and ncat --chat, side by
// side, and one node with TLS beside ncat --chat --ssl; the latency of chatting
// users while one client attacks the room; and the memory of 10,000 idle
// connections. All on loopback. bench/run.sh builds and runs it.

#include <errno.h>
#include <fcntl.h>
#include <openssl/ssl.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/fd_io.h"
#include "base/flags.h"
#include "bench/load_run.h"
#include "bench/load_servers.h"
#include "bench/load_tls.h"
#include "bench/proc_stats.h"
#include "bench/report.h"

namespace {

using std::chrono::seconds;

// Filled by the flags in main, which repeat these defaults: change both together. The four lists
// arrive there as comma-separated text and are split after parsing.
struct Config {
  std::string server;
  std::string logs;
  std::vector<int64_t> receivers;
  std::vector<int64_t> senders;
  std::vector<std::string> targets;
  int64_t seconds = 4;
  int64_t window = 32;
  // Deliveries per second over all receivers, not probes: RunScenario divides it by the number of
  // receivers.
  int64_t paced = 20000;
  int64_t idle = 10000;
  int64_t idle_tls = 1000;
  std::vector<std::string> attacks;
  int64_t attack_receivers = 100;
  int64_t attack_senders = 10;
  int64_t attack_paced = 5000;
  int64_t burst_ms = 1000;
};

// chat-server's options for every measurement: this harness connects
// everybody from one address.
const std::vector<std::string> kOneAddress = {"-max-per-ip", "100000",
                                              "-max-per-ip-10min", "0"};
// And for deliveries per second: each sender goes as fast as the server
// takes it, so flood control would measure itself.
const std::vector<std::string> kNoFloodControl = {"-flood-rate", "0"};

// What one server set-up did under one load.
struct Outcome {
  std::string target;
  int64_t receivers = 0, senders = 0;
  std::string error;  // empty when it ran to the end
  // A phase whose `seconds` is still 0 counts as not measured; the tables print it as failed.
  PhaseResult fast, paced;
  double setup = 0;    // seconds to connect everybody and warm up
  double offered = 0;  // deliveries/s offered when paced
  double fast_cpu = 0, paced_cpu = 0;  // server cores busy, all processes
};

// Empty items are dropped, so "one,,two," gives "one" and "two", and empty text gives an empty
// list.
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

// Takes whole decimal numbers from 1 up: "10x" fails because strtoll stops before the end, and an
// empty list fails too. On failure `out` may already hold the items before the bad one.
bool Numbers(std::string_view text, std::vector<int64_t>* out) {
  for (const std::string& item : Split(text)) {
    char* end = nullptr;
    long long v = std::strtoll(item.c_str(), &end, 10);
    if (*end != '\0' || v < 1) return false;
    out->push_back(v);
  }
  return !out->empty();
}

// Every client takes a descriptor, and so does each of 10,000 idle ones.
rlim_t RaiseDescriptorLimit() {
  rlimit limit{};
  // A process may raise its soft limit as far as the hard one without privileges. Returning 0 on
  // failure makes every later comparison in main come out as not enough descriptors.
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  limit.rlim_cur = limit.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &limit);
  ::getrlimit(RLIMIT_NOFILE, &limit);
  // Read back from the kernel rather than assumed, so that a refused setrlimit yields the limit
  // really in force.
  return limit.rlim_cur;
}

// Whether chat-server's option list names `option`.
bool ServerHasOption(const std::string& binary, const std::string& option) {
  UniqueFd read_end, write_end, in;
  if (!MakePipe(&read_end, &write_end).ok()) return false;
  in.Reset(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  Child child;
  if (!Child::Spawn({binary, "-h"}, in.get(), write_end.get(), &child,
                    write_end.get())
           .ok()) {
    return false;
  }
  // The parent's copy has to go before reading: while it is open the pipe never reaches its end,
  // and a server without the option would cost the full ten seconds.
  write_end.Reset();
  std::string seen;
  ReadUntil(read_end.get(), "\n  -" + option + " ", Clock::now() + seconds(10),
            &seen);
  Usage usage;
  child.Reap(Clock::now() + seconds(10), &usage);
  // Searched again because ReadUntil may also stop at the end of the output or at its deadline.
  // The newline before and the space after keep a longer option name, or a mention within a
  // description, from matching.
  return seen.find("\n  -" + option + " ") != std::string::npos;
}

// CPU clock ticks of every process of a set-up so far.
int64_t Ticks(const std::vector<const ServerUnderLoad*>& processes) {
  int64_t total = 0;
  for (const ServerUnderLoad* p : processes) {
    int64_t t = 0;
    // A process whose ticks cannot be read adds nothing, and the measurement goes on.
    if (CpuTicks(p->child.pid(), &t).ok()) total += t;
  }
  return total;
}

// Without a log folder the output goes to /dev/null. The folder must exist already, since O_CREAT
// makes only the file; a log of the same name from an earlier run is emptied.
Status OpenLog(const Config& config, const std::string& name, UniqueFd* log) {
  if (config.logs.empty()) return OpenDevNull(log);
  log->Reset(::open((config.logs + "/" + name + ".log").c_str(),
                    O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (!log->valid()) return Status::Error(SyscallErrorText("open", errno));
  return Status();
}

bool IsTls(const std::string& target) {
  return target == "tls" || target == "ncat-tls";
}

// The servers of one case: one or two chat-server nodes (two share a
// Redis), or ncat --chat; with TLS, one node or ncat --chat --ssl, and the
// settings of the harness's TLS clients. Stopped and reaped when the
// object goes.
struct Servers {
  // SSL_CTX_free accepts null, as it is for plain targets. The members go after this body, in
  // reverse order: the nodes before the Redis they talk to, the folder with the certificate last.
  // A copy would free `client_tls` twice.
  ~Servers() { SSL_CTX_free(client_tls); }
  SSL_CTX* client_tls = nullptr;
  TempDir dir;
  ServerUnderLoad redis;
  std::vector<ServerUnderLoad> nodes;
  // Points at `redis` and into `nodes`, so neither may move once Start has filled it.
  std::vector<const ServerUnderLoad*> processes;  // for their CPU time
  // In the order of `nodes`; RunAttack relies on the first one being the first node.
  std::vector<uint16_t> ports;

  // Starts `target` for `conns` connections, chat-server with `options`.
  Status Start(const Config& config, const std::string& target, int conns,
               const std::vector<std::string>& options, int log) {
    // Sized once, before anything points into it: growing the vector later would leave `processes`
    // dangling.
    nodes.resize(target == "two" ? 2 : 1);
    Status s;
    std::string cert, key;
    // Certificate and key must be on disk before the server starts, because it gets them as file
    // names. For plain targets both strings stay empty.
    if (IsTls(target)) {
      std::string error;
      client_tls = NewClientTls(&error);
      if (client_tls == nullptr) return Status::Error(error);
      s = dir.Make();
      if (s.ok()) s = MakeTlsFiles(dir.path(), &cert, &key);
      if (!s.ok()) return s;
    }
    // `conns` matters in this branch only; the chat-server ones are governed by `options`.
    if (target == "ncat" || target == "ncat-tls") {
      s = StartNcat(conns + 16, log, &nodes[0], cert, key);
    } else if (target == "one") {
      s = StartChatServer(config.server, options, log, &nodes[0]);
    } else if (target == "tls") {
      std::vector<std::string> argv = options;
      argv.insert(argv.end(), {"-tls-cert", cert, "-tls-key", key});
      s = StartChatServer(config.server, argv, log, &nodes[0]);
    } else {
      // Main lets through five target names, so what is left here is "two". Both nodes get the
      // same Redis and the same room name, which makes them serve one room.
      s = dir.Make();
      if (s.ok()) s = StartRedis(dir.path(), log, &redis);
      for (ServerUnderLoad& node : nodes) {
        // The first failure ends the loop, so that `s` keeps its error and no further node is
        // started.
        if (!s.ok()) break;
        std::vector<std::string> argv = options;
        argv.insert(argv.end(),
                    {"-redis", "127.0.0.1:" + std::to_string(redis.port),
                     "-room", "bench"});
        s = StartChatServer(config.server, argv, log, &node);
      }
      // Redis works for the two nodes, so its CPU time is charged to them; leaving it out would
      // flatter the set-up in the figures per CPU second.
      processes.push_back(&redis);
    }
    if (!s.ok()) return s;
    for (const ServerUnderLoad& node : nodes) {
      ports.push_back(node.port);
      processes.push_back(&node);
    }
    return Status();
  }
};

// Connects everybody to `servers`, warms up and lets the room settle.
Status Populate(const std::string& target, const Servers& servers,
                int receivers, int senders, std::unique_ptr<LoadRun>* run) {
  // ncat listens with a backlog of 10; chat-server with the system's
  // maximum.
  const int in_flight = target == "ncat" || target == "ncat-tls" ? 8 : 256;
  // Each step gets a deadline of its own, counted from when it begins: 120 s to connect, 60 s to
  // warm up, 60 s to drain. `*run` is used only after Connect has succeeded.
  Status s =
      LoadRun::Connect(servers.ports, receivers, senders, in_flight,
                       Clock::now() + seconds(120), run, servers.client_tls);
  if (s.ok()) s = (*run)->WarmUp(Clock::now() + seconds(60));
  // The notices of everybody joining, and warm-up probes, out of the way.
  if (s.ok()) {
    s = (*run)->Drain(std::chrono::milliseconds(300),
                      Clock::now() + seconds(60));
  }
  return s;
}

// Starts the servers of `out->target`, connects, warms up, and measures
// as fast as it goes, then paced.
Status RunScenario(const Config& config, Outcome* out) {
  const int receivers = static_cast<int>(out->receivers);
  const int senders = static_cast<int>(out->senders);
  UniqueFd log;
  Status s = OpenLog(config,
                     out->target + "-" + std::to_string(receivers) + "x" +
                         std::to_string(senders),
                     &log);
  if (!s.ok()) return s;
  std::vector<std::string> options = kOneAddress;
  options.insert(options.end(), kNoFloodControl.begin(), kNoFloodControl.end());
  // Declared before `run`, so that on every return the harness's connections go first and the
  // servers and the TLS settings they use go after them.
  Servers servers;
  s = servers.Start(config, out->target, receivers + senders, options,
                    log.get());
  if (!s.ok()) return s;
  const std::vector<const ServerUnderLoad*>& processes = servers.processes;

  const Clock::time_point start = Clock::now();
  std::unique_ptr<LoadRun> run;
  s = Populate(out->target, servers, receivers, senders, &run);
  if (!s.ok()) return s;
  out->setup = std::chrono::duration<double>(Clock::now() - start).count();

  const seconds length(config.seconds);
  const seconds drain(5);
  const long hz = ::sysconf(_SC_CLK_TCK);
  // Read after set-up and warm-up, so that their CPU time is not charged to the phase. The reading
  // after the first phase, `t1`, also opens the second.
  int64_t t0 = Ticks(processes);
  // One probe reaches every receiver, hence `receivers` as the fan-out. With a window of 32 and
  // 100 receivers a sender has at most 3,200 deliveries outstanding.
  s = run->Measure(SendPlan::Windowed(senders, receivers, config.window),
                   length, drain, &out->fast);
  int64_t t1 = Ticks(processes);
  // Ticks to cores: 600 ticks at 100 a second are 6 CPU seconds, and over a phase of 4 s that is
  // 1.5 cores busy.
  out->fast_cpu = double(t1 - t0) / hz / out->fast.seconds;
  if (!s.ok()) return Status::Error("as fast as it goes: " + s.message());

  // The plan counts probes, the setting deliveries: 20,000 a second to 100 receivers are 200
  // probes a second, to 1,000 receivers 20. The start is taken here because a plan begun before
  // the first phase would find all its missed probes due and send them at once.
  out->offered = static_cast<double>(config.paced);
  s = run->Measure(
      SendPlan::Paced(senders, out->offered / receivers, Clock::now()), length,
      drain, &out->paced);
  int64_t t2 = Ticks(processes);
  out->paced_cpu = double(t2 - t1) / hz / out->paced.seconds;
  if (!s.ok()) return Status::Error("paced: " + s.message());
  return Status();
}

std::string Ms(int64_t ns) { return Format("%.2f", ns / 1e6); }

// From 100,000 up the decimal is dropped: 12,345 prints as 12.3k and 150,000 as 150k.
std::string Thousands(double v) {
  return v >= 1e5 ? Format("%.0fk", v / 1e3) : Format("%.1fk", v / 1e3);
}

// Any name not listed comes out as plain ncat, so a new target needs a line here as well as in
// Servers::Start and in main's check.
const char* TargetName(const std::string& target) {
  if (target == "one") return "chat-server, one node";
  if (target == "two") return "chat-server, two nodes + Redis";
  if (target == "tls") return "chat-server, one node, TLS";
  if (target == "ncat-tls") return "ncat --chat --ssl";
  return "ncat --chat";
}

// Deliveries per second of server CPU, as fast as it goes.
double PerCpu(const Outcome& o) {
  // 150,000 deliveries a second on 1.5 cores give 100,000. 0 stands for no CPU time measured, and
  // the table then shows a dash.
  return o.fast_cpu > 0 ? o.fast.rate() / o.fast_cpu : 0;
}

// Whether the paced phase got every delivery, at the rate offered.
bool KeptUp(const Outcome& o) {
  // The rate may fall 5 % short, so 20,000 offered needs 19,000 delivered, but a single lost or
  // misordered delivery already means no.
  return o.error.empty() && o.paced.delivered == o.paced.expected &&
         o.paced.misordered == 0 && o.paced.rate() >= 0.95 * o.offered;
}

// Two tables over the same outcomes, one per phase, then the error texts. A scenario can have a
// good row in the first table and a failed one in the second.
void PrintTables(const Config& config, const std::vector<Outcome>& outcomes) {
  std::printf(
      "\nAs fast as each delivers (each sender keeps %lld probes' worth of "
      "deliveries in flight), %lld s. Server CPU: cores busy, all its "
      "processes; per CPU s: deliveries per second of it:\n",
      static_cast<long long>(config.window),
      static_cast<long long>(config.seconds));
  Table fast({"server", "receivers", "senders", "deliveries/s", "p50 ms",
              "p99 ms", "lost", "server CPU", "per CPU s", "harness CPU",
              "set-up s"});
  for (const Outcome& o : outcomes) {
    // An error alone does not hide the row: if the paced phase failed, the figures of this one are
    // still worth showing.
    if (!o.error.empty() && o.fast.seconds == 0) {
      fast.Add({TargetName(o.target), std::to_string(o.receivers),
                std::to_string(o.senders), "failed"});
      continue;
    }
    // Merged in a copy, so that the percentiles cover deliveries within and across nodes while the
    // outcome keeps them apart for the paced table and the goals.
    LatencyHistogram all = o.fast.same_node;
    all.Merge(o.fast.cross_node);
    fast.Add({TargetName(o.target), std::to_string(o.receivers),
              std::to_string(o.senders), Thousands(o.fast.rate()),
              Ms(all.Percentile(0.5)), Ms(all.Percentile(0.99)),
              std::to_string(o.fast.expected - o.fast.delivered),
              Format("%.0f%%", 100 * o.fast_cpu),
              o.fast_cpu > 0 ? Thousands(PerCpu(o)) : "-",
              Format("%.0f%%", 100 * o.fast.harness_cpu / o.fast.seconds),
              Format("%.1f", o.setup)});
  }
  std::fputs(fast.Render().c_str(), stdout);

  std::printf("\nPaced at %lld deliveries/s, %lld s:\n",
              static_cast<long long>(config.paced),
              static_cast<long long>(config.seconds));
  Table paced({"server", "receivers", "senders", "deliveries/s", "p50 ms",
               "p99 ms", "p99 across nodes", "lost", "kept up"});
  for (const Outcome& o : outcomes) {
    if (!o.error.empty() && o.paced.seconds == 0) {
      paced.Add({TargetName(o.target), std::to_string(o.receivers),
                 std::to_string(o.senders), "failed"});
      continue;
    }
    LatencyHistogram all = o.paced.same_node;
    all.Merge(o.paced.cross_node);
    paced.Add({TargetName(o.target), std::to_string(o.receivers),
               std::to_string(o.senders), Thousands(o.paced.rate()),
               Ms(all.Percentile(0.5)), Ms(all.Percentile(0.99)),
               o.paced.cross_node.count()
                   ? Ms(o.paced.cross_node.Percentile(0.99))
                   : "-",
               std::to_string(o.paced.expected - o.paced.delivered),
               KeptUp(o) ? "yes" : "no"});
  }
  std::fputs(paced.Render().c_str(), stdout);
  for (const Outcome& o : outcomes) {
    if (o.error.empty()) continue;
    std::printf("%s, %lld receivers, %lld senders: %s\n", TargetName(o.target),
                static_cast<long long>(o.receivers),
                static_cast<long long>(o.senders), o.error.c_str());
  }
}

// The outcome of `target` under the same load as `like`, or null if it was left out or failed; a
// goal without its counterpart is then not printed. The pointer is into `outcomes`.
const Outcome* Find(const std::vector<Outcome>& outcomes,
                    const std::string& target, const Outcome& like) {
  for (const Outcome& o : outcomes) {
    if (o.target == target && o.receivers == like.receivers &&
        o.senders == like.senders && o.error.empty()) {
      return &o;
    }
  }
  return nullptr;
}

// Compares servers only under equal receivers and senders, and only where both ran to the end. The
// goals are judged by the plain rates; the figures per CPU second are printed beside them for
// information.
void PrintGoals(const std::vector<Outcome>& outcomes) {
  std::printf("\nGoals:\n");
  for (const Outcome& o : outcomes) {
    if (o.target != "tls" || !o.error.empty()) continue;
    if (const Outcome* n = Find(outcomes, "ncat-tls", o)) {
      // The floor of 1 avoids dividing by zero when the other server delivered nothing.
      double ratio = o.fast.rate() / std::max(n->fast.rate(), 1.0);
      std::printf(
          "  %-4s TLS: one node >= 2x ncat --chat --ssl, %lld receivers, "
          "%lld senders: %.1fx (per CPU s: %.1fx)\n",
          ratio >= 2 ? "met" : "MISS", static_cast<long long>(o.receivers),
          static_cast<long long>(o.senders), ratio,
          PerCpu(o) / std::max(PerCpu(*n), 1.0));
    }
  }
  for (const Outcome& o : outcomes) {
    if (o.target != "one" || !o.error.empty()) continue;
    std::string load = Format("%lld receivers, %lld senders",
                              static_cast<long long>(o.receivers),
                              static_cast<long long>(o.senders));
    if (const Outcome* n = Find(outcomes, "ncat", o)) {
      double ratio = o.fast.rate() / std::max(n->fast.rate(), 1.0);
      std::printf(
          "  %-4s one node >= 2x ncat --chat, %s: %.1fx (per CPU s: %.1fx)\n",
          ratio >= 2 ? "met" : "MISS", load.c_str(), ratio,
          PerCpu(o) / std::max(PerCpu(*n), 1.0));
    }
    if (const Outcome* t = Find(outcomes, "two", o)) {
      double ratio = t->fast.rate() / std::max(o.fast.rate(), 1.0);
      std::printf(
          "  %-4s two nodes >= half of one node, %s: %.2fx (per CPU s: "
          "%.2fx)\n",
          ratio >= 0.5 ? "met" : "MISS", load.c_str(), ratio,
          PerCpu(*t) / std::max(PerCpu(o), 1.0));
      // Without deliveries across nodes there is no percentile to judge. A server that did not
      // keep up is marked, because its latency then includes the time probes spent waiting in a
      // growing backlog.
      if (t->paced.cross_node.count() > 0) {
        double p99 = t->paced.cross_node.Percentile(0.99) / 1e6;
        std::printf(
            "  %-4s p99 across nodes <= 5 ms when paced, %s: %.2f ms%s\n",
            p99 <= 5 ? "met" : "MISS", load.c_str(), p99,
            KeptUp(*t) ? "" : " (did not keep up: saturated)");
      }
    }
  }
}

// Chatting users' latency on one set-up, quiet and then while one client
// attacks the room.
struct AttackOutcome {
  std::string target;
  std::string attack;  // "flood" or "burst"
  std::string error;   // empty when it ran to the end
  // Both phases run on the same servers and connections, so that the attack is what differs
  // between them.
  PhaseResult quiet, attacked;
};

// Starts the servers of `out->target` with flood control at its defaults,
// connects the bystanders and the attacker (on the first node), and
// measures the bystanders paced, first with the attacker idle, then
// attacking.
Status RunAttack(const Config& config, AttackOutcome* out) {
  const int receivers = static_cast<int>(config.attack_receivers);
  const int senders = static_cast<int>(config.attack_senders);
  UniqueFd log;
  Status s = OpenLog(config, "attack-" + out->attack + "-" + out->target, &log);
  if (!s.ok()) return s;
  Servers servers;
  // One connection more than the bystanders, for the attacker. kNoFloodControl is left out on
  // purpose: flood control is part of what is measured here.
  s = servers.Start(config, out->target, receivers + senders + 1, kOneAddress,
                    log.get());
  if (!s.ok()) return s;
  std::unique_ptr<LoadRun> run;
  s = Populate(out->target, servers, receivers, senders, &run);
  if (s.ok()) {
    // Added once the room has settled, so that warm-up and draining deal with the bystanders
    // alone.
    s = run->AddAttacker(servers.ports[0], Clock::now() + seconds(10));
  }
  if (!s.ok()) return s;
  const seconds length(config.seconds);
  const seconds drain(5);
  // 5,000 deliveries a second to 100 receivers are 50 probes a second, or 5 from each of 10
  // senders.
  const double per_probe = static_cast<double>(config.attack_paced) / receivers;
  s = run->Measure(SendPlan::Paced(senders, per_probe, Clock::now()), length,
                   drain, &out->quiet);
  if (!s.ok()) return Status::Error("quiet: " + s.message());
  // One start for both plans, so that the bursts and the bystanders' probes run on the same time
  // line.
  const Clock::time_point start = Clock::now();
  auto attack = std::make_unique<AttackPlan>(
      out->attack == "flood"
          ? AttackPlan::Flood()
          : AttackPlan::Burst(std::chrono::milliseconds(config.burst_ms),
                              start));
  s = run->Measure(SendPlan::Paced(senders, per_probe, start), length, drain,
                   &out->attacked, std::move(attack));
  if (!s.ok()) return Status::Error("attacked: " + s.message());
  return Status();
}

// The median and the 99th percentile in ms, or a dash for a phase that was not measured.
std::string Latency(const PhaseResult& r) {
  if (r.seconds == 0) return "-";
  LatencyHistogram all = r.same_node;
  all.Merge(r.cross_node);
  return Ms(all.Percentile(0.5)) + " / " + Ms(all.Percentile(0.99));
}

void PrintAttacks(const Config& config,
                  const std::vector<AttackOutcome>& outcomes) {
  // The line is printed without its last byte. The length for "%.*s" has to be an int, hence that
  // cast among the wider ones.
  std::printf(
      "\nOne client attacks while %lld receivers and %lld senders chat, "
      "paced at %lld deliveries/s, %lld s (flood: \"%.*s\" lines as fast as "
      "the server takes them; burst: %lld KiB of them in one write every "
      "%lld ms); chat-server's flood control at its defaults. Bystanders' "
      "p50 / p99 latency in ms, quiet and attacked:\n",
      static_cast<long long>(config.attack_receivers),
      static_cast<long long>(config.attack_senders),
      static_cast<long long>(config.attack_paced),
      static_cast<long long>(config.seconds),
      static_cast<int>(AttackPlan::kLineBytes - 1), AttackPlan::kLine,
      static_cast<long long>(AttackPlan::kQueue / 1024),
      static_cast<long long>(config.burst_ms));
  Table table({"server", "attack", "quiet", "attacked", "p99 across nodes",
               "lost", "attacker's KiB taken", "bursts (skipped)",
               "its lines per bystander", "harness CPU"});
  for (const AttackOutcome& o : outcomes) {
    const PhaseResult& a = o.attacked;
    // If the attacked phase was not measured, the quiet figures still stand in the row, or a dash
    // if that phase is missing too.
    if (a.seconds == 0) {
      table.Add({TargetName(o.target), o.attack, Latency(o.quiet), "failed"});
      continue;
    }
    table.Add(
        {TargetName(o.target), o.attack, Latency(o.quiet), Latency(a),
         a.cross_node.count() ? Ms(a.cross_node.Percentile(0.99)) : "-",
         std::to_string(a.expected - a.delivered),
         std::to_string(a.attack_bytes / 1024),
         o.attack == "burst"
             ? Format("%lld (%lld)", static_cast<long long>(a.attack_bursts),
                      static_cast<long long>(a.attack_skipped))
             : "-",
         std::to_string(a.first_others),
         Format("%.0f%%", 100 * a.harness_cpu / a.seconds)});
  }
  std::fputs(table.Render().c_str(), stdout);
  for (const AttackOutcome& o : outcomes) {
    if (o.error.empty()) continue;
    std::printf("%s, %s: %s\n", TargetName(o.target), o.attack.c_str(),
                o.error.c_str());
  }
}

// Holds `count` idle connections on one node, with TLS or without, and
// reads its memory.
Status IdleSection(const Config& config, int64_t count, bool tls) {
  std::printf("\n%lld idle connections on one node%s:\n",
              static_cast<long long>(count), tls ? ", TLS" : "");
  UniqueFd log;
  Status s = OpenLog(config, tls ? "idle-tls" : "idle", &log);
  ServerUnderLoad node;
  std::vector<std::string> options = kOneAddress;
  // The server's limit is set from `count`, with 100 to spare, so that it does not turn the idle
  // connections away.
  options.insert(options.end(), {"-max-conns", std::to_string(count + 100)});
  TempDir dir;
  SSL_CTX* client_tls = nullptr;
  // Holds a reference, not the pointer's present value: `client_tls` is still null here and is set
  // below. The destructor frees it on each of the returns that follow, after `run`, which is
  // declared later, has gone.
  struct Free {
    SSL_CTX*& ctx;
    ~Free() { SSL_CTX_free(ctx); }
  } free_tls{client_tls};
  // The options are extended before the result is checked, which does no harm: the server starts
  // only if `s` is still good.
  if (s.ok() && tls) {
    std::string cert, key, error;
    s = dir.Make();
    if (s.ok()) s = MakeTlsFiles(dir.path(), &cert, &key);
    options.insert(options.end(), {"-tls-cert", cert, "-tls-key", key});
    client_tls = NewClientTls(&error);
    if (s.ok() && client_tls == nullptr) s = Status::Error(error);
  }
  if (s.ok()) s = StartChatServer(config.server, options, log.get(), &node);
  if (!s.ok()) return s;
  int64_t before = 0, after = 0, peak = 0;
  // Taken before the first connection; this is the base that the memory per connection is counted
  // from.
  s = StatusField(node.child.pid(), "VmRSS", &before);
  if (!s.ok()) return s;
  const Clock::time_point start = Clock::now();
  std::unique_ptr<LoadRun> run;
  // All `count` clients are receivers and none sends. With 10,000 of them joining one by one, the
  // notices add up to about 50 million deliveries, which is why the deadlines are minutes long.
  s = LoadRun::Connect({node.port}, static_cast<int>(count), 0, 1000,
                       start + seconds(240), &run, client_tls);
  const double connect_s =
      std::chrono::duration<double>(Clock::now() - start).count();
  // Every newcomer's joined notice goes to everybody already there: read
  // them all, so that the memory is that of idle connections, not of
  // output waiting for them.
  if (s.ok()) s = run->Drain(seconds(1), start + seconds(300));
  // Takes off the one second of quiet given to Drain, which is waiting and not delivery.
  const double settled_s =
      std::chrono::duration<double>(Clock::now() - start).count() - 1;
  if (s.ok()) s = StatusField(node.child.pid(), "VmRSS", &after);
  // VmHWM is the highest resident size since the process started, so it includes the output queued
  // while everybody was joining.
  if (s.ok()) s = StatusField(node.child.pid(), "VmHWM", &peak);
  if (!s.ok()) return s;
  // `count` is at least 1 here, because main skips a section of 0.
  std::printf(
      "  resident: %lld KiB before, %lld KiB with them all (peak %lld KiB): "
      "%.1f KiB per connection\n",
      static_cast<long long>(before), static_cast<long long>(after),
      static_cast<long long>(peak),
      static_cast<double>(after - before) / count);
  std::printf(
      "  connected in %.1f s; every joined notice delivered after %.1f s\n",
      connect_s, settled_s);
  return Status();
}

}  // namespace

// Checks the arguments, finds out what can run on this machine, then measures in turn the
// deliveries, the attacks and the idle connections. Bad arguments or a missing server binary end
// in 2. A failed measurement or a missed goal is reported in the output and still ends in 0.
// SIGPIPE is ignored so that writing to a connection the server has closed returns an error
// instead of killing the harness.
int main(int argc, char** argv) {
  LoadRun::InterruptOnSignals();
  ::signal(SIGPIPE, SIG_IGN);

  Config config;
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
  config.targets = Split(targets);
  config.attacks = Split(attacks);
  for (const std::string& a : config.attacks) {
    if (a != "flood" && a != "burst") {
      std::fprintf(stderr, "chat-load: unknown attack %s (flood, burst)\n",
                   a.c_str());
      return 2;
    }
  }
  for (const std::string& t : config.targets) {
    if (t != "one" && t != "two" && t != "ncat" && !IsTls(t)) {
      std::fprintf(stderr,
                   "chat-load: unknown target %s (one, two, ncat, tls, "
                   "ncat-tls)\n",
                   t.c_str());
      return 2;
    }
  }
  // The idle counts may be 0, which leaves their sections out; everything else must be at least 1,
  // since rates are divided by the receivers and phases by their length.
  if (!Numbers(receivers, &config.receivers) ||
      !Numbers(senders, &config.senders) || config.seconds < 1 ||
      config.window < 1 || config.paced < 1 || config.idle < 0 ||
      config.idle_tls < 0 || config.attack_receivers < 1 ||
      config.attack_senders < 1 || config.attack_paced < 1 ||
      config.burst_ms < 1) {
    std::fprintf(stderr, "chat-load: counts and times must be positive\n");
    return 2;
  }
  const rlim_t files = RaiseDescriptorLimit();

  // Targets that cannot run here, with the reason. They are skipped and reported, while a name
  // that is not a target at all has already ended the program.
  std::map<std::string, std::string> missing;
  // Comes before the option checks, which run this binary.
  if (::access(config.server.c_str(), X_OK) != 0) {
    std::fprintf(stderr, "chat-load: no chat-server at %s\n",
                 config.server.c_str());
    return 2;
  }
  if (!ServerHasOption(config.server, "redis")) {
    missing["two"] = "this chat-server has no -redis option";
  } else if (std::system("command -v redis-server >/dev/null") != 0) {
    missing["two"] = "redis-server is not installed";
  }
  if (!ServerHasOption(config.server, "tls-cert")) {
    missing["tls"] = "this chat-server has no -tls-cert option";
  }
  // The shell's `command -v` exits with 0 when it finds the program, and one missing ncat rules
  // out both of its targets.
  if (std::system("command -v ncat >/dev/null") != 0) {
    missing["ncat"] = "ncat is not installed";
    missing["ncat-tls"] = "ncat is not installed";
  }

  std::vector<Outcome> outcomes;
  for (int64_t r : config.receivers) {
    for (int64_t n : config.senders) {
      for (const std::string& target : config.targets) {
        if (missing.count(target)) continue;
        Outcome o;
        o.target = target;
        o.receivers = r;
        o.senders = n;
        std::fprintf(stderr, "%s, %lld receivers, %lld senders\n",
                     TargetName(target), static_cast<long long>(r),
                     static_cast<long long>(n));
        // One descriptor per client and 64 for the rest: 1,000 receivers and 10 senders need
        // 1,074, more than a limit of 1,024 allows. The case is then recorded as failed instead of
        // breaking off halfway through connecting.
        if (static_cast<rlim_t>(r + n + 64) > files) {
          o.error = "not enough descriptors";
        } else {
          Status s = RunScenario(config, &o);
          if (!s.ok()) o.error = s.message();
        }
        if (o.error == "interrupted") return 1;
        // Failed cases are kept too, so that they show up in the tables with their error.
        outcomes.push_back(std::move(o));
      }
    }
  }
  for (const auto& [target, why] : missing) {
    std::printf("%s left out: %s\n", TargetName(target), why.c_str());
  }
  // With all targets left out there is nothing to tabulate, but the idle sections below can still
  // run.
  if (!outcomes.empty()) {
    PrintTables(config, outcomes);
    PrintGoals(outcomes);
  }
  std::vector<AttackOutcome> attacked;
  for (const std::string& attack : config.attacks) {
    for (const std::string& target : config.targets) {
      // Attacks are measured in plain text only.
      if (missing.count(target) || IsTls(target)) continue;
      AttackOutcome o;
      o.target = target;
      o.attack = attack;
      std::fprintf(stderr, "%s, attack: %s\n", TargetName(target),
                   attack.c_str());
      if (static_cast<rlim_t>(config.attack_receivers + config.attack_senders +
                              64) > files) {
        o.error = "not enough descriptors";
      } else {
        Status s = RunAttack(config, &o);
        if (!s.ok()) o.error = s.message();
      }
      if (o.error == "interrupted") return 1;
      attacked.push_back(std::move(o));
    }
  }
  if (!attacked.empty()) PrintAttacks(config, attacked);
  // Plain first, then TLS, each on a fresh server, so that the memory of one does not colour the
  // other. A failure is printed and the next section still runs.
  for (auto [count, tls] :
       {std::pair{config.idle, false}, std::pair{config.idle_tls, true}}) {
    if (count == 0 || (tls && missing.count("tls"))) continue;
    Status s = static_cast<rlim_t>(count + 64) > files
                   ? Status::Error("not enough descriptors")
                   : IdleSection(config, count, tls);
    if (!s.ok()) std::printf("  failed: %s\n", s.message().c_str());
  }
  return 0;
}
