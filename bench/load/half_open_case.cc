#include "bench/load/half_open_case.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "base/fd_io.h"
#include "base/unique_fd.h"
#include "bench/load/load_cases.h"
#include "bench/load/load_servers.h"
#include "bench/load/load_tls.h"
#include "harness/client_hello.h"
#include "harness/proc_stats.h"
#include "harness/temp_dir.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

std::string Header(size_t body) {
  return std::string("\x16\x03\x01", 3) + static_cast<char>(body >> 8) +
         static_cast<char>(body & 0xff);
}

Status Payload(HalfOpen kind, std::string* bytes) {
  switch (kind) {
    case HalfOpen::kPartialHello:
      *bytes = Header(512) + std::string(95, '\x01');
      return Status();
    case HalfOpen::kUnfinished:
      *bytes = Header(1 << 14) + std::string((16 << 10) - 5, '\x01');
      return Status();
    case HalfOpen::kWholeHello:
      return MakeClientHello(bytes);
  }
  return Status::Error("no such case");
}

// Connects to 127.0.0.1:`port` and sends `bytes` whole.
Status Open(uint16_t port, const std::string& bytes, UniqueFd* fd) {
  fd->Reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd->valid()) return Status::Error(SyscallErrorText("socket", errno));
  // A server that stops reading must not hang the harness.
  timeval limit{10, 0};
  ::setsockopt(fd->get(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd->get(), reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    return Status::Error(SyscallErrorText("connect", errno));
  }
  if (!WriteAll(fd->get(), bytes)) {
    return Status::Error(SyscallErrorText("send", errno));
  }
  return Status();
}

// The server's VmRSS once it has stayed put for a second, or after 15 s.
Status Settled(pid_t pid, int64_t* kib) {
  Status s = StatusField(pid, "VmRSS", kib);
  for (Clock::time_point end = Clock::now() + 15s;
       s.ok() && Clock::now() < end;) {
    std::this_thread::sleep_for(1s);
    int64_t now = 0;
    s = StatusField(pid, "VmRSS", &now);
    if (now == *kib) break;
    *kib = now;
  }
  return s;
}

}  // namespace

const char* HalfOpenName(HalfOpen kind) {
  switch (kind) {
    case HalfOpen::kPartialHello:
      return "100 bytes of a hello";
    case HalfOpen::kUnfinished:
      return "16 KB of a record";
    case HalfOpen::kWholeHello:
      return "a whole hello";
  }
  return "?";
}

Status RunHalfOpen(const LoadConfig& config, HalfOpenOutcome* out) {
  std::string bytes, cert, key;
  TempDir dir;
  Status s = Payload(out->kind, &bytes);
  if (s.ok()) s = dir.Make("chat-load");
  if (s.ok()) s = MakeTlsFiles(dir.path(), &cert, &key);
  UniqueFd log;
  if (s.ok()) {
    s = OpenLog(
        config,
        std::string("half-open-") + std::to_string(static_cast<int>(out->kind)),
        &log);
  }
  if (!s.ok()) return s;
  std::vector<std::string> options = OneAddressOptions();
  options.insert(options.end(),
                 {"-tls-cert", cert, "-tls-key", key, "-handshake-timeout",
                  "120", "-max-conns", std::to_string(2 * out->count + 100)});
  ServerUnderLoad node;
  s = StartChatServer(config.server, options, log.get(), &node);
  if (!s.ok()) return s;
  // One whole handshake first: what OpenSSL sets up once is not theirs.
  {
    std::string hello;
    UniqueFd warm;
    s = MakeClientHello(&hello);
    if (s.ok()) s = Open(node.port, hello, &warm);
  }
  if (s.ok()) s = Settled(node.child.pid(), &out->before_kib);
  std::vector<UniqueFd> held;
  for (int64_t i = 0; s.ok() && i < out->count; ++i) {
    held.emplace_back();
    s = Open(node.port, bytes, &held.back());
  }
  if (s.ok()) s = Settled(node.child.pid(), &out->held_kib);
  held.clear();
  if (s.ok()) s = Settled(node.child.pid(), &out->after_kib);
  return s;
}

void PrintHalfOpen(const std::vector<HalfOpenOutcome>& outcomes) {
  std::printf(
      "\nHalf-open TLS handshakes: connections from 127.0.0.1 that send the "
      "start of a handshake and wait, on one node (limits per address "
      "lifted); resident KiB of the server (VmRSS) after one handshake, "
      "with them all waiting, and once they have gone:\n");
  std::printf("%-22s %11s %10s %10s %10s %13s %9s\n", "sent", "connections",
              "KiB before", "with them", "after", "KiB per conn",
              "after/before");
  for (const HalfOpenOutcome& o : outcomes) {
    if (!o.error.empty()) {
      std::printf("%-22s %11lld failed: %s\n", HalfOpenName(o.kind),
                  static_cast<long long>(o.count), o.error.c_str());
      continue;
    }
    double per = static_cast<double>(o.held_kib - o.before_kib) /
                 static_cast<double>(o.count);
    double back = 100.0 * static_cast<double>(o.after_kib) /
                  static_cast<double>(o.before_kib);
    std::printf("%-22s %11lld %10lld %10lld %10lld %13.2f %8.0f %%\n",
                HalfOpenName(o.kind), static_cast<long long>(o.count),
                static_cast<long long>(o.before_kib),
                static_cast<long long>(o.held_kib),
                static_cast<long long>(o.after_kib), per, back);
  }
  for (const HalfOpenOutcome& o : outcomes) {
    if (!o.error.empty()) continue;
    double per = static_cast<double>(o.held_kib - o.before_kib) /
                 static_cast<double>(o.count);
    double back = 100.0 * static_cast<double>(o.after_kib) /
                  static_cast<double>(o.before_kib);
    if (o.kind == HalfOpen::kPartialHello) {
      std::printf("  %s %s: at most 4 KiB per connection: %.2f KiB\n",
                  per <= 4 ? "met " : "MISS", HalfOpenName(o.kind), per);
    }
    std::printf(
        "  %s %s: memory back within 10 %% once they have gone: "
        "%.0f %% of before\n",
        back <= 110 ? "met " : "MISS", HalfOpenName(o.kind), back);
  }
}
