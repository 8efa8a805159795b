#include "client/terminal_mode.h"

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "base/fd_io.h"
#include "base/unique_fd.h"
#include "gtest/gtest.h"
#include "testsupport/child_process.h"
#include "testsupport/occurrences.h"

namespace {

using namespace std::chrono_literals;

TEST(WantInputLine, OnlyAtATerminalThatCanMoveTheCursor) {
  struct Case {
    bool in_tty, out_tty;
    const char* term;
    bool want;
  } cases[] = {
      {true, true, "xterm-256color", true},
      {true, true, "screen", true},
      {true, true, "dumbo", true},
      {true, true, "dumb", false},
      {true, true, "", false},
      {true, true, nullptr, false},
      {false, true, "xterm", false},
      {true, false, "xterm", false},
      {false, false, "xterm", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(WantInputLine(c.in_tty, c.out_tty, c.term), c.want)
        << c.in_tty << c.out_tty << " TERM=" << (c.term ? c.term : "(unset)");
  }
}

// A terminal as `stty sane` leaves it, and one already in a raw mode.
termios Sane() {
  termios t{};
  t.c_iflag = BRKINT | ICRNL | IMAXBEL | IXON | IUTF8;
  t.c_oflag = OPOST | ONLCR;
  t.c_cflag = CS8 | CREAD | HUPCL;
  t.c_lflag = ISIG | ICANON | IEXTEN | ECHO | ECHOE | ECHOK | ECHOCTL | ECHOKE;
  t.c_cc[VINTR] = 3;
  t.c_cc[VQUIT] = 034;
  t.c_cc[VERASE] = 0177;
  t.c_cc[VEOF] = 4;
  t.c_cc[VSUSP] = 032;
  t.c_cc[VMIN] = 0;  // in canonical mode these slots may hold EOL/EOF
  t.c_cc[VTIME] = 5;
  cfsetispeed(&t, B38400);
  cfsetospeed(&t, B38400);
  return t;
}

termios Raw() {
  termios t = Sane();
  cfmakeraw(&t);
  return t;
}

TEST(EditingTermios, TurnsOffLineEditingEchoAndFlowControlOnly) {
  struct Case {
    const char* name;
    termios found;
    tcflag_t iflag, oflag, cflag, lflag;
  } cases[] = {
      {"sane", Sane(), BRKINT | ICRNL | IMAXBEL | IUTF8, OPOST | ONLCR,
       Sane().c_cflag, ISIG | ECHOE | ECHOK | ECHOCTL | ECHOKE},
      // Already raw: nothing turned back on, output processing included.
      {"raw", Raw(), Raw().c_iflag, Raw().c_oflag, Raw().c_cflag,
       Raw().c_lflag},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    termios t = EditingTermios(c.found);
    EXPECT_EQ(t.c_iflag, c.iflag);
    EXPECT_EQ(t.c_oflag, c.oflag);
    EXPECT_EQ(t.c_cflag, c.cflag);
    EXPECT_EQ(t.c_lflag, c.lflag);
    EXPECT_EQ(t.c_cc[VMIN], 1);
    EXPECT_EQ(t.c_cc[VTIME], 0);
    // The signal keys and every other slot as found.
    for (int i = 0; i < NCCS; ++i) {
      if (i == VMIN || i == VTIME) continue;
      EXPECT_EQ(t.c_cc[i], c.found.c_cc[i]) << "c_cc[" << i << "]";
    }
    EXPECT_EQ(cfgetispeed(&t), cfgetispeed(&c.found));
    EXPECT_EQ(cfgetospeed(&t), cfgetospeed(&c.found));
  }
}

// The probe (testsupport/terminal_mode_probe.cc) on a pseudo-terminal.
class Probe {
 public:
  explicit Probe(bool background = false)
      : process_({TERMINAL_MODE_PROBE, background ? "background" : "fg"},
                 {.terminal = true}) {}
  ~Probe() {
    if (job_ > 0) ::kill(job_, SIGKILL);
  }

  ChildProcess& process() { return process_; }
  pid_t job() const { return job_; }

  // Waits for the probe's shell, sets the terminal to `found`, types
  // `ahead` and lets the job run; true once the job has started.
  bool Run(const termios& found, std::string_view ahead = "") {
    if (!process_.WaitForOutput("ready\r\n")) return false;
    process_.SetTerminalSettings(found);
    process_.Write(ahead);
    ::kill(process_.pid(), SIGUSR1);
    return WaitForStart();
  }

  bool WaitForStart() {
    if (!process_.WaitForOutput("started ")) return false;
    std::string out = process_.Output();
    size_t at = out.find("pid ");
    if (at == std::string::npos) return false;
    job_ = std::stoi(out.substr(at + 4));
    return true;
  }

  // The job's end as the probe's shell reports it, e.g. "job exited 0".
  std::string End() {
    if (!process_.WaitForOutput("\r\n", Find("job "))) return "(no end)";
    std::string out = process_.Output();
    size_t at = Find("job ");
    process_.Wait();
    job_ = -1;
    return out.substr(at, out.find('\r', at) - at);
  }

  // The offset of the first `text` in the output, or its end.
  size_t Find(std::string_view text) {
    process_.WaitForOutput(text);
    std::string out = process_.Output();
    size_t at = out.find(text);
    return at == std::string::npos ? out.size() : at;
  }

 private:
  ChildProcess process_;
  pid_t job_ = -1;
};

// The settings a person might have at their shell: not quite the pty's
// defaults, so that restoring means restoring these.
termios Found(ChildProcess& process) {
  termios t = process.TerminalSettings();
  t.c_cc[VERASE] = '\b';
  t.c_lflag &= ~static_cast<tcflag_t>(ECHOCTL);
  t.c_iflag |= IUTF8;
  return t;
}

// stty -g style text of the settings, for comparing and for messages.
std::string Text(const termios& t) {
  char buf[32];
  std::string text;
  for (tcflag_t flags : {t.c_iflag, t.c_oflag, t.c_cflag, t.c_lflag}) {
    snprintf(buf, sizeof buf, "%x:", flags);
    text += buf;
  }
  for (int i = 0; i < NCCS; ++i) {
    snprintf(buf, sizeof buf, "%x:", t.c_cc[i]);
    text += buf;
  }
  snprintf(buf, sizeof buf, "%x:%x", cfgetispeed(&t), cfgetospeed(&t));
  return text + buf;
}

bool Taken(const termios& t) {
  return !(t.c_lflag & (ICANON | ECHO | IEXTEN)) && (t.c_lflag & ISIG) &&
         (t.c_oflag & OPOST) && !(t.c_iflag & IXON);
}

// Polls the terminal's settings until `taken`; false at the deadline.
bool WaitUntilTaken(ChildProcess& process, bool taken) {
  auto deadline = std::chrono::steady_clock::now() + kDeadline;
  while (Taken(process.TerminalSettings()) != taken) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// Whether the process is stopped, from /proc; polled up to the deadline.
bool WaitUntilStopped(pid_t pid) {
  auto deadline = std::chrono::steady_clock::now() + kDeadline;
  std::string path = "/proc/" + std::to_string(pid) + "/stat";
  while (std::chrono::steady_clock::now() < deadline) {
    char buf[512] = {};
    UniqueFd stat(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    ssize_t n = stat.valid() ? ReadSome(stat.get(), buf, sizeof buf - 1) : -1;
    const char* state = n > 0 ? strrchr(buf, ')') : nullptr;
    if (state != nullptr && state[1] == ' ' && state[2] == 'T') return true;
    std::this_thread::sleep_for(5ms);
  }
  return false;
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

TEST(TerminalModeInPty, GivesTheTerminalBackAsFoundOnEveryWayOut) {
  struct Case {
    const char* name;
    const char* keys;  // typed, or else
    int signal;        // sent to the job
    std::string end;
    bool fault = false;
  } cases[] = {
      {"q: normal end", "q", 0, "job exited 0"},
      {"^C", "\x03", 0, "job killed by 2"},
      {"^\\", "\x1c", 0, "job killed by 3"},
      {"SIGTERM", "", SIGTERM, "job killed by 15"},
      {"SIGHUP", "", SIGHUP, "job killed by 1"},
      {"abort()", "a", 0, "job killed by 6"},
      {"SIGABRT", "", SIGABRT, "job killed by 6"},
      {"write through null", "s", 0, "job killed by 11", true},
      {"SIGSEGV", "", SIGSEGV, "job killed by 11", true},
      {"SIGBUS", "", SIGBUS, "job killed by 7", true},
      {"SIGFPE", "", SIGFPE, "job killed by 8", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Probe probe;
    ChildProcess& p = probe.process();
    ASSERT_TRUE(p.WaitForOutput("ready\r\n"));
    termios found = Found(p);
    ASSERT_TRUE(probe.Run(found)) << Escape(p.Output());
    EXPECT_TRUE(p.WaitForOutput("eventfd ok\r\n")) << Escape(p.Output());
    EXPECT_TRUE(Taken(p.TerminalSettings())) << Text(p.TerminalSettings());
    size_t started = probe.Find("started");
    if (c.signal != 0) {
      ::kill(probe.job(), c.signal);
    } else {
      p.Write(c.keys);
    }
    std::string end = probe.End();
    if (c.fault && kSanitized) {
      // The sanitizer keeps the fault signals to itself (our handlers are
      // never installed for them), reports and exits with its own status:
      // 1 under AddressSanitizer, 66 under ThreadSanitizer.
      EXPECT_TRUE(end == c.end || end == "job exited 1" ||
                  end == "job exited 66")
          << end;
      continue;
    }
    EXPECT_EQ(end, c.end);
    EXPECT_EQ(Text(p.TerminalSettings()), Text(found));
    // The screen cleaned, then bracketed paste off, once each; output
    // processing still on for the leave text.
    std::string out = p.Output().substr(started);
    EXPECT_EQ(Occurrences(out, "[leave 1]\r\n\x1b[?2004l"), 1u) << Escape(out);
    EXPECT_EQ(Occurrences(out, "\x1b[?2004l"), 1u) << Escape(out);
    EXPECT_EQ(Occurrences(p.Output(), "\x1b[?2004h"), 1u) << Escape(p.Output());
  }
}

TEST(TerminalModeInPty, StopsWithTheTerminalGivenBackAndTakesItOnContinue) {
  Probe probe;
  ChildProcess& p = probe.process();
  ASSERT_TRUE(p.WaitForOutput("ready\r\n"));
  termios found = Found(p);
  ASSERT_TRUE(probe.Run(found)) << Escape(p.Output());

  p.Write("\x1a");  // ^Z
  ASSERT_TRUE(WaitUntilStopped(probe.job()));
  EXPECT_EQ(Text(p.TerminalSettings()), Text(found));
  EXPECT_TRUE(p.WaitForOutput("[leave 1]\r\n\x1b[?2004l"))
      << Escape(p.Output());

  // Changed at the shell while stopped: these are now the ones to keep.
  found.c_cc[VERASE] = 0x7f;
  p.SetTerminalSettings(found);
  size_t before = p.Output().size();
  ::kill(probe.job(), SIGCONT);
  EXPECT_TRUE(p.WaitForOutput("continued\r\n", before)) << Escape(p.Output());
  EXPECT_TRUE(WaitUntilTaken(p, true)) << Text(p.TerminalSettings());
  EXPECT_TRUE(p.WaitForOutput("\x1b[?2004h", before)) << Escape(p.Output());
  // Typed keys reach the job again, unechoed.
  p.Write("x");
  EXPECT_TRUE(p.WaitForOutput("got:x\r\n", before)) << Escape(p.Output());

  p.Write("nq");
  EXPECT_EQ(probe.End(), "job exited 0");
  EXPECT_EQ(Text(p.TerminalSettings()), Text(found));
  std::string out = p.Output().substr(before);
  // The first leave text went out with the stop, not again at the end.
  EXPECT_EQ(Occurrences(out, "[leave 1]"), 0u) << Escape(out);
  EXPECT_EQ(Occurrences(out, "[leave 2]\r\n\x1b[?2004l"), 1u) << Escape(out);
}

// A shell that saved the job's settings while the client still had the
// terminal (a wrapper stopped first) puts those back on `fg`: the client's
// own editing settings, which must not become the ones to give back.
TEST(TerminalModeInPty, OwnSettingsRestoredOnContinueAreNotKeptAsFound) {
  Probe probe;
  ChildProcess& p = probe.process();
  ASSERT_TRUE(p.WaitForOutput("ready\r\n"));
  termios found = Found(p);
  ASSERT_TRUE(probe.Run(found)) << Escape(p.Output());
  termios editing = p.TerminalSettings();
  ASSERT_TRUE(Taken(editing)) << Text(editing);

  p.Write("\x1a");  // ^Z
  ASSERT_TRUE(WaitUntilStopped(probe.job()));
  p.SetTerminalSettings(editing);
  size_t before = p.Output().size();
  ::kill(probe.job(), SIGCONT);
  EXPECT_TRUE(p.WaitForOutput("continued\r\n", before)) << Escape(p.Output());
  EXPECT_TRUE(WaitUntilTaken(p, true)) << Text(p.TerminalSettings());

  p.Write("q");
  EXPECT_EQ(probe.End(), "job exited 0");
  EXPECT_EQ(Text(p.TerminalSettings()), Text(found));
}

TEST(TerminalModeInPty, StartedInTheBackgroundTakesTheTerminalOnlyInFront) {
  Probe probe(/*background=*/true);
  ChildProcess& p = probe.process();
  ASSERT_TRUE(p.WaitForOutput("ready\r\n"));
  termios found = Found(p);
  p.SetTerminalSettings(found);
  // Started without stopping itself by SIGTTOU, the terminal untouched.
  ASSERT_TRUE(probe.WaitForStart()) << Escape(p.Output());
  EXPECT_EQ(Text(p.TerminalSettings()), Text(found));

  ::kill(p.pid(), SIGUSR1);  // fg
  EXPECT_TRUE(p.WaitForOutput("continued\r\n")) << Escape(p.Output());
  EXPECT_TRUE(WaitUntilTaken(p, true)) << Text(p.TerminalSettings());
  EXPECT_TRUE(p.WaitForOutput("\x1b[?2004h")) << Escape(p.Output());

  p.Write("q");
  EXPECT_EQ(probe.End(), "job exited 0");
  EXPECT_EQ(Text(p.TerminalSettings()), Text(found));
}

TEST(TerminalModeInPty, KeepsTypedAheadInputAndReportsResizes) {
  Probe probe;
  ChildProcess& p = probe.process();
  ASSERT_TRUE(p.WaitForOutput("ready\r\n"));
  termios found = Found(p);
  // Typed before the terminal is taken, without Enter: discarding it
  // (TCSAFLUSH) would lose it.
  ASSERT_TRUE(probe.Run(found, "hello")) << Escape(p.Output());
  EXPECT_TRUE(p.WaitForOutput("got:hello\r\n")) << Escape(p.Output());
  // The window had no size yet.
  EXPECT_TRUE(p.WaitForOutput("started 80 ")) << Escape(p.Output());

  p.ResizeTerminal(30, 100);
  EXPECT_TRUE(p.WaitForOutput("resized 100\r\n")) << Escape(p.Output());
  p.Write("q");
  EXPECT_EQ(probe.End(), "job exited 0");
}

}  // namespace
