#include "bench/load/load_cases.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <memory>
#include <utility>
#include <vector>

#include "base/fd_io.h"
#include "bench/load/case_servers.h"
#include "harness/proc_stats.h"
#include "harness/temp_dir.h"

namespace {

using std::chrono::seconds;

// And for deliveries per second: each sender goes as fast as the server
// takes it, so flood control would measure itself.
const std::vector<std::string> kNoFloodControl = {"-flood-rate", "0"};

// Connects everybody to `servers`, warms up and lets the room settle.
Status Populate(const LoadConfig& config, Target target,
                const CaseServers& servers, int receivers, int senders,
                std::unique_ptr<LoadRun>* run) {
  // ncat listens with a backlog of 10; chat-server with the system's
  // maximum.
  const int in_flight = Info(target).ncat ? 8 : 256;
  Status s =
      LoadRun::Connect(servers.ports(), receivers, senders, in_flight,
                       Clock::now() + seconds(120), run, servers.client_tls());
  if (s.ok()) {
    (*run)->ReadOnThreads(static_cast<int>(config.receiver_threads));
    s = (*run)->WarmUp(Clock::now() + seconds(60));
  }
  // The notices of everybody joining, and warm-up probes, out of the way.
  if (s.ok()) {
    s = (*run)->Drain(std::chrono::milliseconds(300),
                      Clock::now() + seconds(60));
  }
  return s;
}

}  // namespace

Status OpenLog(const LoadConfig& config, const std::string& name,
               UniqueFd* log) {
  if (config.logs.empty()) return OpenDevNull(log);
  log->Reset(::open((config.logs + "/" + name + ".log").c_str(),
                    O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (!log->valid()) return Status::Error(SyscallErrorText("open", errno));
  return Status();
}

Status RunScenario(const LoadConfig& config, Outcome* out) {
  const int receivers = static_cast<int>(out->receivers);
  const int senders = static_cast<int>(out->senders);
  UniqueFd log;
  Status s =
      OpenLog(config,
              std::string(Info(out->target).flag) + "-" +
                  std::to_string(receivers) + "x" + std::to_string(senders),
              &log);
  if (!s.ok()) return s;
  std::vector<std::string> options = OneAddressOptions();
  options.insert(options.end(), kNoFloodControl.begin(), kNoFloodControl.end());
  CaseServers servers;
  s = servers.Start(Info(out->target).floor ? config.floor : config.server,
                    out->target, receivers + senders, options, log.get());
  if (!s.ok()) return s;

  const Clock::time_point start = Clock::now();
  std::unique_ptr<LoadRun> run;
  s = Populate(config, out->target, servers, receivers, senders, &run);
  if (!s.ok()) return s;
  out->setup = std::chrono::duration<double>(Clock::now() - start).count();

  const seconds length(config.seconds);
  const seconds drain(5);
  const long hz = ::sysconf(_SC_CLK_TCK);
  int64_t t0 = servers.Ticks(), r0 = servers.RedisTicks();
  s = run->Measure(SendPlan::Windowed(senders, receivers, config.window),
                   length, drain, &out->fast);
  int64_t t1 = servers.Ticks(), r1 = servers.RedisTicks();
  out->redis_fast_s = double(r1 - r0) / hz;
  out->fast_cpu = double(t1 - t0) / hz / out->fast.seconds;
  if (!s.ok()) return Status::Error("as fast as it goes: " + s.message());

  out->offered = static_cast<double>(config.paced);
  s = run->Measure(
      SendPlan::Paced(senders, out->offered / receivers, Clock::now()), length,
      drain, &out->paced);
  int64_t t2 = servers.Ticks();
  out->paced_cpu = double(t2 - t1) / hz / out->paced.seconds;
  out->redis_paced_s = double(servers.RedisTicks() - r1) / hz;
  if (!s.ok()) return Status::Error("paced: " + s.message());
  return Status();
}

Status RunAttack(const LoadConfig& config, AttackOutcome* out) {
  const int receivers = static_cast<int>(config.attack_receivers);
  const int senders = static_cast<int>(config.attack_senders);
  UniqueFd log;
  Status s = OpenLog(config,
                     std::string("attack-") + AttackName(out->attack) + "-" +
                         Info(out->target).flag,
                     &log);
  if (!s.ok()) return s;
  CaseServers servers;
  s = servers.Start(config.server, out->target, receivers + senders + 1,
                    OneAddressOptions(), log.get());
  if (!s.ok()) return s;
  std::unique_ptr<LoadRun> run;
  s = Populate(config, out->target, servers, receivers, senders, &run);
  if (s.ok()) {
    s = run->AddAttacker(servers.ports()[0], Clock::now() + seconds(10));
  }
  if (!s.ok()) return s;
  const seconds length(config.seconds);
  const seconds drain(5);
  const double per_probe = static_cast<double>(config.attack_paced) / receivers;
  s = run->Measure(SendPlan::Paced(senders, per_probe, Clock::now()), length,
                   drain, &out->quiet);
  if (!s.ok()) return Status::Error("quiet: " + s.message());
  const Clock::time_point start = Clock::now();
  auto attack = std::make_unique<AttackPlan>(
      out->attack == Attack::kFlood
          ? AttackPlan::Flood()
          : AttackPlan::Burst(std::chrono::milliseconds(config.burst_ms),
                              start));
  s = run->Measure(SendPlan::Paced(senders, per_probe, start), length, drain,
                   &out->attacked, std::move(attack));
  if (!s.ok()) return Status::Error("attacked: " + s.message());
  return Status();
}

Status RunIdle(const LoadConfig& config, int64_t count, bool tls,
               IdleOutcome* out) {
  UniqueFd log;
  Status s = OpenLog(config, tls ? "idle-tls" : "idle", &log);
  ServerUnderLoad node;
  std::vector<std::string> options = OneAddressOptions();
  // Handshakes under way may hold half of -max-conns: room for them all
  // at once, or the newest would crowd out the oldest.
  options.insert(options.end(),
                 {"-max-conns", std::to_string((tls ? 2 : 1) * count + 100)});
  TempDir dir;
  ClientTls client_tls;
  if (s.ok() && tls) {
    std::string cert, key;
    s = dir.Make("chat-load");
    if (s.ok()) s = MakeTlsFiles(dir.path(), &cert, &key);
    options.insert(options.end(), {"-tls-cert", cert, "-tls-key", key});
    if (s.ok()) s = NewClientTls(&client_tls);
  }
  if (s.ok()) s = StartChatServer(config.server, options, log.get(), &node);
  if (!s.ok()) return s;
  s = StatusField(node.child.pid(), "VmRSS", &out->before_kib);
  if (!s.ok()) return s;
  const Clock::time_point start = Clock::now();
  std::unique_ptr<LoadRun> run;
  s = LoadRun::Connect({node.port}, static_cast<int>(count), 0, 1000,
                       start + seconds(240), &run, client_tls.get());
  out->connect_s = std::chrono::duration<double>(Clock::now() - start).count();
  // Every newcomer's joined notice goes to everybody already there: read
  // them all, so that the memory is that of idle connections, not of
  // output waiting for them.
  if (s.ok()) s = run->Drain(seconds(1), start + seconds(300));
  out->settled_s =
      std::chrono::duration<double>(Clock::now() - start).count() - 1;
  if (s.ok()) s = StatusField(node.child.pid(), "VmRSS", &out->after_kib);
  if (s.ok()) s = StatusField(node.child.pid(), "VmHWM", &out->peak_kib);
  return s;
}

const std::vector<std::string>& OneAddressOptions() {
  static const std::vector<std::string> options = {"-max-per-ip",
                                                   "100000",
                                                   "-max-per-ip-10min",
                                                   "0",
                                                   "-flood-per-ip",
                                                   "0",
                                                   "-max-handshakes",
                                                   "100000",
                                                   "-max-handshakes-per-ip",
                                                   "100000"};
  return options;
}
