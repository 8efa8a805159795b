#include "bench/load/scale_case.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

#include "bench/common/io.h"
#include "bench/load/load_cases.h"
#include "bench/load/load_run.h"
#include "bench/load/load_servers.h"
#include "bench/load/load_tls.h"
#include "harness/child.h"
#include "harness/proc_stats.h"
#include "harness/temp_dir.h"

namespace {

using std::chrono::seconds;

// A helper holding idle connections, with the pipes it is steered by.
struct Holder {
  Child child;
  UniqueFd report;  // "admitted SECONDS\n" comes here
  UniqueFd wake;    // closed: they leave
};

Status StartHolder(const std::string& self, uint16_t port, int64_t count,
                   int64_t first, int64_t in_flight, bool tls, Holder* h) {
  UniqueFd report_write, wake_read;
  Status s = MakePipe(&h->report, &report_write);
  if (s.ok()) s = MakePipe(&wake_read, &h->wake);
  if (!s.ok()) return s;
  SpawnOptions spawn;
  spawn.in = wake_read.get();
  spawn.out = report_write.get();
  std::vector<std::string> argv = {self,
                                   "-hold",
                                   std::to_string(count),
                                   "-hold-port",
                                   std::to_string(port),
                                   "-hold-from",
                                   std::to_string(first),
                                   "-hold-in-flight",
                                   std::to_string(in_flight)};
  if (tls) argv.push_back("-hold-tls");
  return Child::Spawn(argv, spawn, &h->child);
}

int64_t Sockets(pid_t pid) {
  return static_cast<int64_t>(SocketInodes(pid).size());
}

}  // namespace

Status RunScale(const LoadConfig& config, const std::string& self,
                ScaleOutcome* out) {
  const int receivers = static_cast<int>(config.scale_receivers);
  const int senders = static_cast<int>(config.scale_senders);
  UniqueFd log;
  Status s = OpenDevNull(&log);
  if (s.ok() && !config.logs.empty()) {
    log.Reset(::open((config.logs + "/scale-" + std::to_string(out->count) +
                      (out->tls ? "-tls" : "") + ".log")
                         .c_str(),
                     O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  }
  // Every address comes once: only the bystanders share 127.0.0.1, and
  // they stand for many hosts. The holders connect in a storm, faster
  // than a public server would let handshakes pile up.
  // Pending handshakes may hold at most half of -max-conns, and the
  // storm's are all pending at once: room for twice the room.
  std::vector<std::string> options = OneAddressOptions();
  options.insert(options.end(),
                 {"-max-conns",
                  std::to_string(2 * (out->count + receivers + senders + 16))});
  TempDir dir;
  ClientTls client_tls;
  if (s.ok() && out->tls) {
    std::string cert, key;
    s = dir.Make("chat-load");
    if (s.ok()) s = MakeTlsFiles(dir.path(), &cert, &key);
    options.insert(options.end(), {"-tls-cert", cert, "-tls-key", key});
    if (s.ok()) s = NewClientTls(&client_tls);
  }
  ServerUnderLoad node;
  if (s.ok()) s = StartChatServer(config.server, options, log.get(), &node);
  std::unique_ptr<LoadRun> run;
  if (s.ok()) {
    s = LoadRun::Connect({node.port}, receivers, senders, 256,
                         Clock::now() + seconds(60), &run, client_tls.get());
  }
  if (s.ok()) s = run->WarmUp(Clock::now() + seconds(60));
  if (s.ok()) {
    s = run->Drain(std::chrono::milliseconds(300), Clock::now() + seconds(30));
  }
  const pid_t pid = node.child.pid();
  if (s.ok()) s = StatusField(pid, "VmRSS", &out->before_kib);
  if (!s.ok()) return s;
  const int64_t sockets_before = Sockets(pid);

  // Every line goes to the whole room, idle connections too.
  const double per_probe = static_cast<double>(config.scale_lines);
  const seconds length(config.scale_seconds);
  const seconds drain(5);
  std::vector<Holder> holders(static_cast<size_t>(
      (out->count + kHeldPerProcess - 1) / kHeldPerProcess));
  // Under way at once, all helpers together: fewer than the server's
  // accept queue holds (4,096), or the kernel drops handshakes and
  // retries them a second later, which would time the retries.
  const int64_t in_flight =
      std::max<int64_t>(50, 2000 / static_cast<int64_t>(holders.size()));
  for (size_t k = 0; k < holders.size(); ++k) {
    const int64_t first = static_cast<int64_t>(k) * kHeldPerProcess;
    s = StartHolder(self, node.port,
                    std::min(kHeldPerProcess, out->count - first), first,
                    in_flight, out->tls, &holders[k]);
    if (!s.ok()) return s;
  }
  s = run->Measure(SendPlan::Paced(senders, per_probe, Clock::now()), length,
                   drain, &out->join);
  if (!s.ok()) return Status::Error("while they joined: " + s.message());
  for (Holder& h : holders) {
    std::string seen;
    s = ReadUntil(h.report.get(), "\n", Clock::now() + seconds(240), &seen);
    if (!s.ok() || seen.rfind("admitted ", 0) != 0) {
      return Status::Error("a helper did not get its connections in");
    }
    out->admit_s = std::max(out->admit_s, std::atof(seen.c_str() + 9));
  }
  // The summaries of their coming, read, so that what is measured is idle.
  s = run->Drain(seconds(1), Clock::now() + seconds(60));
  if (s.ok()) s = StatusField(pid, "VmRSS", &out->joined_kib);
  if (s.ok()) s = StatusField(pid, "VmHWM", &out->peak_kib);
  if (!s.ok()) return s;

  // The server's sockets counted from a thread of its own while the
  // bystanders are measured, to time the leave.
  const Clock::time_point leave = Clock::now();
  std::thread watcher([&] {
    const Clock::time_point deadline = leave + seconds(60);
    while (Sockets(pid) > sockets_before && Clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    out->freed_s = std::chrono::duration<double>(Clock::now() - leave).count();
  });
  for (Holder& h : holders) h.wake.Reset();
  s = run->Measure(SendPlan::Paced(senders, per_probe, Clock::now()), length,
                   drain, &out->leave);
  watcher.join();
  if (!s.ok()) return Status::Error("while they left: " + s.message());
  for (Holder& h : holders) {
    ExitStatus status;
    h.child.Reap(Clock::now() + seconds(10), &status);
  }
  out->sockets_left = Sockets(pid) - sockets_before;
  s = run->Drain(seconds(1), Clock::now() + seconds(30));
  if (s.ok()) s = StatusField(pid, "VmRSS", &out->left_kib);
  return s;
}
