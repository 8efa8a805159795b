// terminal-mode-probe: TerminalMode in a real terminal, driven by a test
// through that terminal and signals.
//
// Run as a session leader on a pseudo-terminal. It plays a job-control
// shell: it prints "ready", waits for SIGUSR1, and runs the probe proper
// as a job in a process group of its own, in the foreground (stops work
// only there: the kernel discards them in a group no shell controls).
// With the argument "background" the job starts at once in the
// background, and SIGUSR1 brings it to the foreground and continues it,
// as `fg` does. When the job ends it prints "job exited N" or "job killed
// by N".
//
// The job prints "pid N", starts TerminalMode, sets the leave text
// "[leave 1]\n" and prints "started COLUMNS eventfd ok|bad". Then each
// byte typed is a command: q stops the terminal mode twice and exits 0,
// n sets the leave text "[leave K]\n" with the next K, s writes through
// a null pointer, a calls abort(); other bytes are printed as "got:..."
// per read. Events print "resized COLUMNS" and "continued".

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "base/fd_io.h"
#include "client/terminal_mode.h"

namespace {

void Print(const std::string& line) { WriteAll(STDOUT_FILENO, line + "\n"); }

void SetLeaveText(int k) {
  TerminalMode::SetLeaveText("[leave " + std::to_string(k) + "]\n");
}

int Job() {
  Print("pid " + std::to_string(::getpid()));
  Status started = TerminalMode::Start(STDIN_FILENO, STDOUT_FILENO);
  if (!started.ok()) {
    Print("start failed: " + started.message());
    return 1;
  }
  int leave = 1;
  SetLeaveText(leave);
  int events = TerminalMode::EventFd();
  bool event_fd_ok = (::fcntl(events, F_GETFD) & FD_CLOEXEC) &&
                     (::fcntl(events, F_GETFL) & O_NONBLOCK);
  Print("started " + std::to_string(TerminalMode::Columns()) + " eventfd " +
        (event_fd_ok ? "ok" : "bad"));
  for (;;) {
    pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {events, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) continue;  // EINTR from a handler
    if (fds[1].revents & POLLIN) {
      TerminalMode::Events e = TerminalMode::TakeEvents();
      if (e.resized)
        Print("resized " + std::to_string(TerminalMode::Columns()));
      if (e.continued) Print("continued");
    }
    if (!(fds[0].revents & (POLLIN | POLLHUP))) continue;
    char buf[64];
    ssize_t n = ReadSome(STDIN_FILENO, buf, sizeof buf);
    if (n <= 0) return 1;
    std::string other;
    for (char c : std::string(buf, static_cast<size_t>(n))) {
      switch (c) {
        case 'q':
          TerminalMode::Stop();
          TerminalMode::Stop();
          return 0;
        case 'n':
          SetLeaveText(++leave);
          break;
        case 's':
          *static_cast<volatile int*>(nullptr) = 1;
          break;
        case 'a':
          ::abort();
        default:
          other.push_back(c);
      }
    }
    if (!other.empty()) Print("got:" + other);
  }
}

void WaitForSignal(int sig) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  int got;
  sigwait(&set, &got);
}

}  // namespace

int main(int argc, char** argv) {
  bool background = argc > 1 && strcmp(argv[1], "background") == 0;
  // Crash cases must not leave core files behind.
  rlimit no_core{0, 0};
  ::setrlimit(RLIMIT_CORE, &no_core);
  sigset_t usr1;
  sigemptyset(&usr1);
  sigaddset(&usr1, SIGUSR1);
  ::sigprocmask(SIG_BLOCK, &usr1, nullptr);
  // The shell gives the terminal away below and must not stop for it.
  ::signal(SIGTTOU, SIG_IGN);
  int go[2];
  if (::pipe2(go, O_CLOEXEC) != 0) return 1;
  Print("ready");
  if (!background) WaitForSignal(SIGUSR1);

  pid_t job = ::fork();
  if (job < 0) return 1;
  if (job == 0) {
    ::setpgid(0, 0);
    ::sigprocmask(SIG_UNBLOCK, &usr1, nullptr);
    ::signal(SIGTTOU, SIG_DFL);
    char byte;
    ReadSome(go[0], &byte, 1);  // until the shell has placed the job
    return Job();
  }
  ::setpgid(job, job);
  if (!background) ::tcsetpgrp(STDIN_FILENO, job);
  WriteAll(go[1], "g");
  if (background) {
    WaitForSignal(SIGUSR1);
    ::tcsetpgrp(STDIN_FILENO, job);
    ::kill(job, SIGCONT);
  }
  int status;
  while (::waitpid(job, &status, 0) < 0) {
    if (errno != EINTR) return 1;
  }
  if (WIFSIGNALED(status)) {
    Print("job killed by " + std::to_string(WTERMSIG(status)));
  } else {
    Print("job exited " + std::to_string(WEXITSTATUS(status)));
  }
  return 0;
}
