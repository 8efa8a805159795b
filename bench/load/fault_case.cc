#include "bench/load/fault_case.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

#include "bench/load/load_cases.h"
#include "bench/load/load_run.h"
#include "bench/load/load_servers.h"
#include "bench/load/tcp_queues.h"
#include "harness/proc_stats.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// The attackers' addresses, apart from the bystanders' 127.1.x.x.
constexpr uint32_t kChurner = 0x7f000002;    // 127.0.0.2
constexpr uint32_t kLongLiner = 0x7f000003;  // 127.0.0.3

Status OpenLog(const LoadConfig& config, Fault fault, UniqueFd* log) {
  if (config.logs.empty()) return OpenDevNull(log);
  log->Reset(
      ::open((config.logs + "/fault-" + FaultName(fault) + ".log").c_str(),
             O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (!log->valid()) return Status::Error(SyscallErrorText("open", errno));
  return Status();
}

// Bytes the kernel holds on both ends of every connection to `port`:
// what the server has written and its readers have not taken, which its
// own queues do not hold.
Status KernelBytes(uint16_t port, int64_t* bytes) {
  std::string table;
  Status s = ReadProcFile("/proc/net/tcp", &table);
  if (s.ok()) *bytes = QueuedBytes(table, port);
  return s;
}

// KernelBytes() once the server has written what it could: the same
// twice in a row, 20 ms apart (a busy machine may delay its writes).
Status SettledKernelBytes(uint16_t port, int64_t* bytes) {
  int64_t last = -1;
  Status s = KernelBytes(port, bytes);
  const Clock::time_point deadline = Clock::now() + seconds(2);
  while (s.ok() && *bytes != last && Clock::now() < deadline) {
    last = *bytes;
    std::this_thread::sleep_for(milliseconds(20));
    s = KernelBytes(port, bytes);
  }
  return s;
}

// Reads `fd` until `text` has come, keeping what was read in `*seen`.
Status ReadFor(int fd, const std::string& text, std::string* seen) {
  return ReadUntil(fd, text, Clock::now() + seconds(60), seen);
}

// Reads and counts what `fd` has been sent until nothing comes for
// `quiet`.
int64_t ReadAll(int fd, Clock::duration quiet, Clock::time_point deadline) {
  std::vector<char> buf(256 * 1024);
  int64_t total = 0;
  while (Clock::now() < deadline) {
    if (!WaitReady(fd, POLLIN, Clock::now() + quiet).ok()) break;
    ssize_t n = ReceiveNow(fd, buf.data(), buf.size());
    if (n == 0) break;
    if (n > 0) total += n;
  }
  return total;
}

// The length of the first line in `seen` that holds `part`.
int64_t LineHolding(const std::string& seen, const std::string& part) {
  const size_t at = seen.find(part);
  if (at == std::string::npos) return 0;
  const size_t begin = seen.rfind('\n', at);
  const size_t end = seen.find('\n', at);
  return static_cast<int64_t>(end -
                              (begin == std::string::npos ? 0 : begin + 1) + 1);
}

// One kind of line, shared (public) or not (private), queued for
// readers that never read, on a server of its own: the growth of its
// memory from before any output waited to when the lines did, against
// the lines it then held. Those are counted at the end, when the readers
// take everything: what they get, less what the kernel held, is what
// the server's queues held. Freed memory the allocator kept can only
// make the growth larger.
Status Queued(const LoadConfig& config, int log, bool shared,
              FaultOutcome* out) {
  // The limits that would cut the stalled readers lifted: the case
  // measures what their output takes, not when they go. Flood control
  // off, so that the sender fills their queues in a moment.
  ServerUnderLoad node;
  Status s = StartChatServer(config.server,
                             {"-flood-rate", "0", "-max-output-memory", "0",
                              "-max-conns", std::to_string(kStalled + 100)},
                             log, &node);
  if (!s.ok()) return s;
  const pid_t pid = node.child.pid();
  UniqueFd control, sender;
  std::string seen;
  s = ConnectFrom(LoadRun::SourceAddress(0), node.port, 0, &control);
  if (s.ok()) s = ConnectFrom(LoadRun::SourceAddress(1), node.port, 0, &sender);
  if (s.ok()) s = ReadFor(control.get(), "\n", &seen);
  if (!s.ok()) return s;
  // Each takes its greeting, then never reads until the end; a small
  // window, so that the kernel holds less of what waits for it.
  std::vector<UniqueFd> stalled(kStalled);
  std::vector<std::string> names;
  for (size_t i = 0; i < stalled.size(); ++i) {
    s = ConnectFrom(LoadRun::SourceAddress(static_cast<int64_t>(i) + 2),
                    node.port, 4096, &stalled[i]);
    std::string greeting;
    if (s.ok()) s = ReadFor(stalled[i].get(), "\n", &greeting);
    if (!s.ok()) return Status::Error("a stalled reader: " + s.message());
    names.push_back(LocalName(stalled[i].get()));
  }
  out->stalled = kStalled;
  ReadAll(control.get(), milliseconds(500), Clock::now() + seconds(30));
  ReadAll(sender.get(), milliseconds(100), Clock::now() + seconds(30));
  // What the others' joining sent them, which they have not read.
  int64_t kernel_start = 0, rss_start = 0;
  s = KernelBytes(node.port, &kernel_start);
  if (s.ok()) s = StatusField(pid, "VmRSS", &rss_start);
  if (!s.ok()) return s;

  seen.clear();
  s = WriteAllOf(sender.get(),
                 shared ? std::string("hi\n")
                        : "to|" + LocalName(control.get()) + "|hi\n");
  if (s.ok()) s = ReadFor(control.get(), ": hi\n", &seen);
  if (!s.ok()) return Status::Error("a line for its length: " + s.message());
  const int64_t bytes = LineHolding(seen, ": hi\n");
  (shared ? out->public_bytes : out->private_bytes) = bytes;
  auto lines = [&](int64_t each) {
    std::string text;
    for (int64_t i = 0; i < each; ++i) {
      if (shared) {
        text += "hi\n";
      } else {
        for (const std::string& name : names) text += "to|" + name + "|hi\n";
      }
    }
    return text + "ho\n";  // the end, which the control sees
  };
  auto send = [&](const std::string& text) {
    seen.clear();
    Status sent = WriteAllOf(sender.get(), text);
    if (sent.ok()) sent = ReadFor(control.get(), ": ho\n", &seen);
    ReadAll(sender.get(), milliseconds(0), Clock::now() + milliseconds(5));
    return sent;
  };
  // The kernel's buffers filled first, until they take no more (a few
  // megabytes a connection on loopback): then the lines stay queued in
  // the server.
  // Full once five rounds in a row found next to no room: a round alone
  // may stall before the kernel makes room again.
  const int64_t each = 4000 / bytes;  // lines a queue, 4 KB
  const std::string fill = lines(each);
  const int64_t offered = kStalled * each * bytes;
  int64_t before = kernel_start, after = 0;
  const Clock::time_point give_up = Clock::now() + seconds(60);
  for (int still = 0; still < 5 && Clock::now() < give_up;) {
    s = send(fill);
    if (s.ok()) s = SettledKernelBytes(node.port, &after);
    if (!s.ok()) return Status::Error("filling the kernel: " + s.message());
    still = after - before < offered / 4 ? still + 1 : 0;
    before = after;
    if (still < 5) continue;
    // And still full a moment later: a loaded machine makes room late.
    std::this_thread::sleep_for(milliseconds(500));
    s = SettledKernelBytes(node.port, &after);
    if (!s.ok()) return s;
    if (after - before >= offered / 4) still = 0;
    before = after;
  }
  s = send(lines(shared ? kPublicEach : kPrivateEach));
  std::this_thread::sleep_for(milliseconds(300));
  int64_t rss_end = 0, kernel_end = 0;
  if (s.ok()) s = StatusField(pid, "VmRSS", &rss_end);
  if (s.ok()) s = KernelBytes(node.port, &kernel_end);
  if (!s.ok()) return Status::Error("queuing lines: " + s.message());
  int64_t taken = 0;
  for (UniqueFd& fd : stalled) {
    taken += ReadAll(fd.get(), milliseconds(300), Clock::now() + seconds(30));
  }
  // What waited for them at the start was in the kernel then.
  const int64_t held = taken - (kernel_end - kernel_start) - kernel_start;
  (shared ? out->public_lines : out->private_lines) =
      static_cast<double>(held) / static_cast<double>(bytes);
  (shared ? out->public_kib : out->private_kib) = rss_end - rss_start;
  return Status();
}

// The bystanders, each from an address of its own, measured quiet and
// then while `attack` runs on threads of its own for `length`.
template <typename Attack>
Status Bystanders(const LoadConfig& config, int log, Clock::duration length,
                  FaultOutcome* out, Attack attack) {
  const int receivers = static_cast<int>(config.attack_receivers);
  const int senders = static_cast<int>(config.attack_senders);
  ServerUnderLoad node;
  Status s = StartChatServer(config.server, {}, log, &node);
  std::unique_ptr<LoadRun> run;
  if (s.ok()) {
    s = LoadRun::Connect({node.port}, receivers, senders, 256,
                         Clock::now() + seconds(60), &run, nullptr, 0);
  }
  if (s.ok()) s = run->WarmUp(Clock::now() + seconds(60));
  if (s.ok()) s = run->Drain(milliseconds(300), Clock::now() + seconds(30));
  if (!s.ok()) return s;
  const double per_probe = static_cast<double>(config.attack_paced) / receivers;
  const seconds drain(5);
  s = run->Measure(SendPlan::Paced(senders, per_probe, Clock::now()),
                   seconds(config.seconds), drain, &out->quiet);
  if (!s.ok()) return Status::Error("quiet: " + s.message());
  std::atomic<bool> stop{false};
  const Clock::time_point until = Clock::now() + length + seconds(1);
  std::thread attacker([&] { attack(node.port, stop, until); });
  s = run->Measure(SendPlan::Paced(senders, per_probe, Clock::now()), length,
                   drain, &out->attacked);
  stop = true;
  attacker.join();
  if (!s.ok()) return Status::Error("attacked: " + s.message());
  return Status();
}

}  // namespace

Status RunFault(const LoadConfig& config, FaultOutcome* out) {
  UniqueFd log;
  Status s = OpenLog(config, out->fault, &log);
  if (!s.ok()) return s;
  switch (out->fault) {
    case Fault::kQueued:
      s = Queued(config, log.get(), true, out);
      return s.ok() ? Queued(config, log.get(), false, out) : s;
    case Fault::kChurn:
      return Bystanders(config, log.get(), seconds(config.seconds), out,
                        [out](uint16_t port, const std::atomic<bool>& stop,
                              Clock::time_point until) {
                          Churn(kChurner, port, stop, until, &out->connects);
                        });
    case Fault::kBigLines:
      return Bystanders(config, log.get(), seconds(config.long_line_seconds),
                        out,
                        [out](uint16_t port, const std::atomic<bool>& stop,
                              Clock::time_point until) {
                          std::thread reader([&] {
                            ReadPaced(LoadRun::SourceAddress(100000), port,
                                      kReaderRate, stop, until, &out->reader);
                          });
                          SendBigLines(kLongLiner, port, kLongLiners, kLongLine,
                                       stop, until, &out->big);
                          reader.join();
                        });
  }
  return Status();
}
