/*
 * Runs one program against the loopback server and measures it from outside: output, CPU time,
 * memory and context switches. The runs share one shape: Launch starts the child and accepts its
 * connection, the run does its own work on that connection, and End closes connection and input
 * and reaps the child. Figures read through the pid must be taken before End, while the usage
 * totals of the whole life come out of End. A Session on the stack owns the child and the
 * descriptors throughout, and a Contender supplies the command line and the text the program
 * writes by itself.
 */
#include "bench/client/runs.h"

#include <poll.h>

#include <thread>
#include <utility>

#include "bench/common/loopback.h"
#include "bench/common/tls_push.h"
#include "harness/child.h"
#include "harness/proc_stats.h"

namespace {

using std::chrono::duration;
using std::chrono::milliseconds;
using std::chrono::seconds;

// The last line of the chat client's prologue; RunStart and RunIdle read up to it to know that the
// whole menu is out.
constexpr std::string_view kMenuEnd = "0.退出\n";
constexpr auto kStartLimit = seconds(10);
constexpr auto kStall = seconds(30);
constexpr auto kEndLimit = seconds(5);

double Seconds(Clock::duration d) { return duration<double>(d).count(); }
double Millis(Clock::duration d) {
  return duration<double, std::milli>(d).count();
}

std::vector<std::string> Expand(const std::vector<std::string>& argv,
                                uint16_t port) {
  std::vector<std::string> out;
  for (std::string arg : argv) {
    size_t at = arg.find("{port}");
    if (at != std::string::npos) arg.replace(at, 6, std::to_string(port));
    out.push_back(std::move(arg));
  }
  return out;
}

// A contender started and connected. Its input is an idle pipe that
// only the harness holds open.
struct Session {
  Child child;
  UniqueFd input;   // write end of its standard input
  UniqueFd output;  // read end of its standard output, if a pipe
  UniqueFd conn;
  Clock::time_point started;
  Clock::time_point accepted;
};

Status Launch(const Contender& c, Sink sink, LoopbackServer& server,
              int input_size, Session* s) {
  // The child's own ends of the pipes live in locals, so the harness drops them on return. If it
  // kept the write end of the output, DrainPipe would not see the end of that pipe.
  UniqueFd child_in, child_out;
  Status st = MakePipe(&child_in, &s->input, input_size);
  if (st.ok()) {
    st = sink == Sink::kPipe ? MakePipe(&s->output, &child_out)
                             : OpenDevNull(&child_out);
  }
  if (!st.ok()) return st;
  s->started = Clock::now();
  SpawnOptions spawn;
  spawn.in = child_in.get();
  spawn.out = child_out.get();
  st = Child::Spawn(Expand(c.argv, server.port), spawn, &s->child);
  if (!st.ok()) return st;
  st =
      AcceptBefore(server.listener.get(), Clock::now() + kStartLimit, &s->conn);
  s->accepted = Clock::now();
  if (!st.ok()) return Status::Error(c.name + ": " + st.message());
  return Status();
}

// Ends the session as a user would: the server goes and the input ends.
Status End(const Contender& c, Session* s, Usage* usage) {
  s->conn.Reset();
  s->input.Reset();
  ExitStatus status;
  // A child still running after kEndLimit comes back with timed_out set, which becomes an error
  // here although Reap itself succeeded.
  Status st = s->child.Reap(Clock::now() + kEndLimit, &status, usage);
  if (st.ok() && status.timed_out) {
    st = Status::Error("did not end at the end of its input; killed");
  }
  if (!st.ok()) return Status::Error(c.name + ": " + st.message());
  return Status();
}

// Waits until `pid` has written `want` bytes, looking every half
// millisecond; the time is that of the first look that saw them all.
Status WaitForWrites(pid_t pid, int64_t want, int64_t* written) {
  auto last_progress = Clock::now();
  int64_t last = -1;
  for (;;) {
    Status s = BytesWritten(pid, written);
    if (!s.ok()) return s;
    if (*written >= want) return Status();
    auto now = Clock::now();
    // The stall clock restarts whenever the count has changed, so a slow program may take far
    // longer than kStall in total as long as it keeps writing.
    if (*written != last) {
      last = *written;
      last_progress = now;
    } else if (now - last_progress > kStall) {
      return Status::Error("output stalled after " + std::to_string(last) +
                           " bytes");
    }
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
}

}  // namespace

Contender ChatClient(const std::string& path) {
  return {"chat-client",
          {path, "-ip", "127.0.0.1", "-port", "{port}"},
          ">>>>>链接服务器成功...\n1.公聊模式\n2.私聊模式\n3.更新用户名\n" +
              std::string(kMenuEnd)};
}

Contender Cat() {
  // bash takes the argument after the command string as $0, which is how the port gets in. The
  // exec replaces the shell, so the pid the harness watches is cat's own.
  return {
      "cat", {"bash", "-c", "exec cat </dev/tcp/127.0.0.1/$0", "{port}"}, ""};
}

Contender ChunkedCopy() {
  return {"dd bs=32k",
          {"bash", "-c", "exec dd bs=32k status=none </dev/tcp/127.0.0.1/$0",
           "{port}"},
          ""};
}

Contender Netcat() { return {"nc", {"nc", "127.0.0.1", "{port}"}, ""}; }

Contender Socat() {
  return {"socat", {"socat", "-u", "TCP:127.0.0.1:{port}", "STDOUT"}, ""};
}

Contender ChatClientTls(const std::string& path, const std::string& cert) {
  Contender c = ChatClient(path);
  c.name = "chat-client -tls";
  c.argv.insert(c.argv.end(), {"-tls-ca", cert});
  c.tls = true;
  return c;
}

Contender NcatTls(const std::string& cert) {
  return {"ncat --ssl",
          {"ncat", "--ssl", "--ssl-verify", "--ssl-trustfile", cert,
           "127.0.0.1", "{port}"},
          "",
          true};
}

Contender SocatTls(const std::string& cert) {
  return {"socat openssl:",
          {"socat", "-u", "OPENSSL:127.0.0.1:{port},cafile=" + cert, "STDOUT"},
          "",
          true};
}

Status RunStream(const Contender& c, Sink sink, int64_t bytes,
                 LoopbackServer& server, StreamRun* run) {
  Session s;
  Status st = Launch(c, sink, server, 0, &s);
  if (!st.ok()) return st;
  Status pushed;
  // This return has to come before the thread starts: a std::thread destroyed while still joinable
  // terminates the process.
  if (c.tls && server.tls == nullptr) {
    return Status::Error(c.name + ": no TLS server");
  }
  // Pushing needs its own thread, because with a pipe sink this one must empty the output
  // meanwhile; once that pipe is full the program would stop reading and the push could not
  // finish.
  std::thread pusher([&] {
    pushed = c.tls ? server.tls->Push(s.conn.get(), server.source.get(), bytes)
                   : Push(s.conn.get(), server.source.get(), bytes);
  });
  const int64_t want = bytes + static_cast<int64_t>(c.prologue.size());
  int64_t count = 0;
  st = sink == Sink::kPipe ? DrainPipe(s.output.get(), want, kStall, &count)
                           : WaitForWrites(s.child.pid(), want, &count);
  // The clock stops before the memory look and the shutdown, so neither counts in the throughput.
  auto done = Clock::now();
  if (st.ok()) {
    st = StatusField(s.child.pid(), "VmHWM", &run->peak_rss_kib);
    // Over TLS a receiver may end at close_notify, before the look: its
    // peak then comes from wait4().
    if (!st.ok() && c.tls) {
      run->peak_rss_kib = -1;
      st = Status();
    }
  }
  if (!st.ok()) s.child = Child();  // unblocks the pusher, if need be
  // The thread writes pushed and uses the connection, so the join comes before the push result is
  // read and before End closes the connection.
  pusher.join();
  if (!st.ok()) return Status::Error(c.name + ": " + st.message());
  if (!pushed.ok())
    return Status::Error(c.name + ": push: " + pushed.message());

  Usage usage;
  st = End(c, &s, &usage);
  if (!st.ok()) return st;
  if (sink == Sink::kPipe) {
    // Goes on from the same count to the end of the pipe, so surplus output shows up in the check
    // below. With want at 1000 and 5 bytes more written, count ends at 1005 and the run fails.
    st = DrainPipe(s.output.get(), INT64_MAX, kEndLimit, &count);
    if (!st.ok()) return Status::Error(c.name + ": " + st.message());
  }
  if (count != want) {
    return Status::Error(c.name + ": wrote " + std::to_string(count) +
                         " bytes, not " + std::to_string(want));
  }
  if (run->peak_rss_kib < 0) run->peak_rss_kib = usage.max_rss_kib;
  run->seconds = Seconds(done - s.accepted);
  run->cpu_seconds = usage.cpu_seconds;
  run->switches = usage.switches;
  return Status();
}

Status RunStart(const Contender& c, LoopbackServer& server, StartRun* run) {
  Session s;
  Status st = Launch(c, Sink::kPipe, server, 0, &s);
  if (!st.ok()) return st;
  run->accept_ms = Millis(s.accepted - s.started);
  if (!c.prologue.empty()) {
    std::string seen;
    st = ReadUntil(s.output.get(), kMenuEnd, Clock::now() + kStartLimit, &seen);
    if (!st.ok()) return Status::Error(c.name + ": menu: " + st.message());
    run->menu_ms = Millis(Clock::now() - s.started);
  }
  Usage usage;
  st = End(c, &s, &usage);
  run->cpu_ms = usage.cpu_seconds * 1000;
  return st;
}

Status RunIdle(const Contender& c, LoopbackServer& server, Clock::duration idle,
               IdleRun* run) {
  Session s;
  Status st = Launch(c, Sink::kPipe, server, 0, &s);
  if (!st.ok()) return st;
  if (!c.prologue.empty()) {
    std::string seen;
    st = ReadUntil(s.output.get(), kMenuEnd, Clock::now() + kStartLimit, &seen);
    if (!st.ok()) return Status::Error(c.name + ": menu: " + st.message());
  }
  std::this_thread::sleep_for(milliseconds(100));  // let it settle
  const pid_t pid = s.child.pid();
  // Ticks and switches are running totals, so the idle cost is the difference of two looks; the
  // first must follow the settling pause, or start-up work would be charged to it. After a failed
  // look the rest are skipped and that error is reported.
  int64_t ticks0 = 0, ticks1 = 0, switches0 = 0, switches1 = 0;
  st = CpuTicks(pid, &ticks0);
  if (st.ok()) st = ContextSwitches(pid, &switches0);
  if (st.ok()) std::this_thread::sleep_for(idle);
  if (st.ok()) st = CpuTicks(pid, &ticks1);
  if (st.ok()) st = ContextSwitches(pid, &switches1);
  if (st.ok()) st = StatusField(pid, "VmHWM", &run->peak_rss_kib);
  if (st.ok()) st = StatusField(pid, "VmRSS", &run->rss_kib);
  if (!st.ok()) return Status::Error(c.name + ": " + st.message());
  run->ticks = ticks1 - ticks0;
  run->switches = switches1 - switches0;
  Usage usage;
  return End(c, &s, &usage);
}

Status RunWords(const Contender& c, LoopbackServer& server, int words,
                WordsRun* run) {
  // The leading "1" answers the menu and is not expected at the server: for two words the input is
  // "1\nw0\nw1\n" and the server must receive "w0\nw1\n".
  std::string input = "1\n", expected;
  for (int i = 0; i < words; ++i) {
    expected += 'w';
    expected += std::to_string(i);
    expected += '\n';
  }
  input += expected;
  // The whole script fits in the pipe: one write, as from a file.
  const int pipe_size = static_cast<int>(input.size()) + 4096;
  Session s;
  // The output goes to /dev/null because this run does not drain it; a full pipe could block the
  // client.
  Status st = Launch(c, Sink::kDevNull, server, pipe_size, &s);
  if (!st.ok()) return st;
  auto start = Clock::now();
  st = WriteAllOf(s.input.get(), input);
  s.input.Reset();  // the end of input ends the client after the words
  std::string got;
  if (st.ok()) {
    st = ReceiveLines(s.conn.get(), words, Clock::now() + seconds(120), &got);
  }
  auto done = Clock::now();
  if (!st.ok()) return Status::Error(c.name + ": " + st.message());
  if (got != expected) {
    return Status::Error(c.name + ": the server received other lines");
  }
  Usage usage;
  st = End(c, &s, &usage);
  run->seconds = Seconds(done - start);
  run->cpu_seconds = usage.cpu_seconds;
  return st;
}
