// chat-terminal-bench: the client at a terminal. Server text at full
// speed into a pseudo-terminal whose other end this program reads as fast
// as it can, with the input line (TERM=xterm) against the plain mode
// (TERM=dumb); and how many writes echo one typed key. bench/run.sh runs
// it.

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdio.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "base/fd_io.h"
#include "base/flags.h"
#include "base/unique_fd.h"
#include "bench/common/loopback.h"
#include "harness/child.h"
#include "harness/proc_stats.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kMenuEnd = "0.退出\r\n";
constexpr std::string_view kEndMark = "end-of-terminal-bench";
constexpr std::string_view kPasteOn = "\x1b[?2004h";

// The client on a fresh pty (its controlling terminal, 80x24) with TERM
// set, connected to the harness; killed and reaped on destruction.
class ClientOnTerminal {
 public:
  Status Start(const std::string& client, const char* term, uint16_t port,
               int listener) {
    int master, slave;
    winsize size{};
    size.ws_row = 24;
    size.ws_col = 80;
    if (::openpty(&master, &slave, nullptr, nullptr, &size) != 0) {
      return Status::Error(SyscallErrorText("openpty", errno));
    }
    master_.Reset(master);
    UniqueFd slave_fd(slave);
    ::fcntl(master, F_SETFD, FD_CLOEXEC);
    ::fcntl(slave, F_SETFD, FD_CLOEXEC);
    SpawnOptions spawn;
    spawn.in = spawn.out = spawn.err = slave;
    spawn.terminal = true;
    spawn.env = {std::string("TERM=") + term};
    Status st =
        Child::Spawn({client, "-port", std::to_string(port)}, spawn, &child_);
    if (!st.ok()) return st;
    st =
        AcceptBefore(listener, Clock::now() + std::chrono::seconds(10), &conn_);
    if (!st.ok()) return st;
    return ReadUntil(kMenuEnd);
  }

  // Reads the terminal's output until `text` has come; all of it is
  // counted in bytes_read().
  Status ReadUntil(std::string_view text) {
    auto deadline = Clock::now() + std::chrono::seconds(60);
    std::vector<char> buf(1 << 16);
    while (tail_.find(text) == std::string::npos) {
      pollfd p{master_.get(), POLLIN, 0};
      if (Clock::now() > deadline) return Status::Error("terminal: no output");
      if (::poll(&p, 1, 100) <= 0) continue;
      ssize_t n = ReadSome(master_.get(), buf.data(), buf.size());
      if (n <= 0) return Status::Error("terminal: closed");
      bytes_read_ += n;
      tail_.append(buf.data(), static_cast<size_t>(n));
      if (tail_.find(kPasteOn) != std::string::npos) input_line_ = true;
      if (tail_.size() > 4096) tail_.erase(0, tail_.size() - 4096);
    }
    tail_.clear();
    return Status();
  }

  int master() const { return master_.get(); }
  int conn() const { return conn_.get(); }
  pid_t pid() const { return child_.pid(); }
  int64_t bytes_read() const { return bytes_read_; }
  /// Whether the client turned bracketed paste on: the input line is in
  /// use.
  bool input_line() const { return input_line_; }

 private:
  UniqueFd master_;
  UniqueFd conn_;
  Child child_;
  std::string tail_;
  int64_t bytes_read_ = 0;
  bool input_line_ = false;
};

// MiB/s of server text shown at the terminal, one run.
Status RunStream(const std::string& client, const char* term,
                 LoopbackServer& server, int64_t bytes, double* mib_per_s) {
  ClientOnTerminal c;
  Status st = c.Start(client, term, server.port, server.listener.get());
  if (!st.ok()) return st;
  if (c.input_line() != (std::string_view(term) != "dumb")) {
    return Status::Error(std::string("TERM=") + term + ": input line " +
                         (c.input_line() ? "in use" : "not in use"));
  }
  auto start = Clock::now();
  Status pushed;
  std::thread pusher([&] {
    pushed = Push(c.conn(), server.source.get(), bytes);
    if (pushed.ok() && !WriteAll(c.conn(), "\nend-of-terminal-bench\n")) {
      pushed = Status::Error(SyscallErrorText("write", errno));
    }
  });
  st = c.ReadUntil(kEndMark);
  auto done = Clock::now();
  if (!st.ok()) ::kill(c.pid(), SIGKILL);
  pusher.join();
  if (!st.ok()) return st;
  if (!pushed.ok()) return pushed;
  *mib_per_s = static_cast<double>(bytes) / (1 << 20) /
               std::chrono::duration<double>(done - start).count();
  return Status();
}

// The process's write system calls so far, all threads; -1 if unknown.
int64_t Writes(pid_t pid) {
  std::string io;
  int64_t value = -1;
  if (!ReadProcFile("/proc/" + std::to_string(pid) + "/io", &io).ok() ||
      !ParseField(io, "syscw", &value).ok()) {
    return -1;
  }
  return value;
}

// Types `keys` one at a time, each after the previous one's echo; the
// client's writes per key.
Status RunKeys(const std::string& client, LoopbackServer& server, int keys,
               double* writes_per_key) {
  ClientOnTerminal c;
  Status st = c.Start(client, "xterm", server.port, server.listener.get());
  if (!st.ok()) return st;
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  int64_t before = Writes(c.pid());
  for (int i = 0; i < keys; ++i) {
    if (!WriteAll(c.master(), "7")) {
      return Status::Error(SyscallErrorText("write", errno));
    }
    // The echo ends with the cursor's placement after the key.
    st = c.ReadUntil("7");
    if (!st.ok()) return st;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  int64_t after = Writes(c.pid());
  if (before < 0 || after < 0) return Status::Error("/proc/PID/io unreadable");
  *writes_per_key = static_cast<double>(after - before) / keys;
  return Status();
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  ::signal(SIGPIPE, SIG_IGN);
  FlagSet flags;
  std::string client;
  int64_t mib, reps, keys;
  flags.String(&client, "client", "build-bench/chat-client",
               "the chat-client binary to measure");
  flags.Int(&mib, "mib", 64, "MiB of server text per run");
  flags.Int(&reps, "reps", 5, "runs of each mode, interleaved");
  flags.Int(&keys, "keys", 50, "keys typed for the echo count");
  flags.ParseOrExit(argc, argv);
  if (mib < 1 || reps < 1 || keys < 1) {
    fprintf(stderr, "chat-terminal-bench: sizes and counts must be positive\n");
    return 2;
  }

  LoopbackServer server;
  Status st = LoopbackServer::Open(&server);
  std::vector<double> line, plain;
  for (int i = 0; st.ok() && i < reps; ++i) {
    double rate = 0;
    st = RunStream(client, "xterm", server, mib << 20, &rate);
    line.push_back(rate);
    if (st.ok()) st = RunStream(client, "dumb", server, mib << 20, &rate);
    plain.push_back(rate);
  }
  double writes_per_key = 0;
  if (st.ok())
    st = RunKeys(client, server, static_cast<int>(keys), &writes_per_key);
  if (!st.ok()) {
    fprintf(stderr, "chat-terminal-bench: %s\n", st.message().c_str());
    return 1;
  }
  double l = Median(line), p = Median(plain);
  printf(
      "\nAt a terminal (a pty read as fast as possible), %lld MiB of server "
      "text, medians of %lld\n",
      static_cast<long long>(mib), static_cast<long long>(reps));
  printf("  input line (TERM=xterm): %7.1f MiB/s\n", l);
  printf("  plain mode (TERM=dumb):  %7.1f MiB/s\n", p);
  printf("  ratio: %.2f (target: at least 0.80) %s\n", l / p,
         l / p >= 0.8 ? "met" : "MISSED");
  printf("  writes per typed key: %.2f (target: 1) %s\n", writes_per_key,
         writes_per_key <= 1.0 ? "met" : "MISSED");
  return 0;
}
