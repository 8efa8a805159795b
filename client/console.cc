// The console: every write to standard output goes through WriteOutput.

#include "client/console.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <utility>

#include "base/fd_io.h"
#include "base/mutex.h"

namespace {

// Guards every write to standard output and nothing else, so that a line
// of the main flow and a chunk of the receiver never cut into each other.
// Constant-initialised with a trivial destructor: safe to use while the
// process exits with the receiver still running.
constinit Mutex output_lock;

// Standard output, written only with the lock held.
struct StandardOutputFd {
  bool Write(std::string_view data) { return WriteAll(STDOUT_FILENO, data); }
};
StandardOutputFd standard_output GUARDED_BY(output_lock);

std::atomic<ScreenOwner*> screen_owner{nullptr};

}  // namespace

bool OpenMissingStandardDescriptors() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // Open for the life of the process, like the descriptors a program
    // inherits, and without close-on-exec, as they are. With those below
    // it open, this one is the lowest free descriptor: open takes it.
    int opened;
    do {
      opened = ::open("/dev/null", O_RDWR);
    } while (opened < 0 && errno == EINTR);
    if (opened != fd) return false;
  }
  return true;
}

void DiscardUnreadTyping() {
  if (::isatty(STDIN_FILENO) != 1) return;
  // Typing belongs to the foreground job; a background process may not
  // flush it (and would be stopped for trying).
  pid_t foreground = ::tcgetpgrp(STDIN_FILENO);
  if (foreground < 0 || foreground != ::getpgrp()) return;
  ::tcflush(STDIN_FILENO, TCIFLUSH);
}

namespace {

bool input_is_terminal = false;  // set before the handlers are installed

// Async-signal-safe: tcgetpgrp, getpgrp, tcflush, raise.
void OnEndSignal(int sig) {
  int saved_errno = errno;
  pid_t foreground = ::tcgetpgrp(STDIN_FILENO);
  if (input_is_terminal && foreground >= 0 && foreground == ::getpgrp()) {
    ::tcflush(STDIN_FILENO, TCIFLUSH);
  }
  // The handler was reset on entry (SA_RESETHAND): once this returns,
  // the signal ends the process as it would have without us.
  ::raise(sig);
  errno = saved_errno;
}

}  // namespace

void DiscardUnreadTypingOnEndSignals() {
  if (::isatty(STDIN_FILENO) != 1) return;
  input_is_terminal = true;
  struct sigaction action {};
  action.sa_handler = OnEndSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESETHAND | SA_RESTART;
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    struct sigaction found;
    if (::sigaction(sig, nullptr, &found) != 0) continue;
    if (!(found.sa_flags & SA_SIGINFO) && found.sa_handler == SIG_IGN) {
      continue;  // nohup, or a background job of a shell without job control
    }
    ::sigaction(sig, &action, nullptr);
  }
}

void RestoreBrokenPipeSignal() {
  ::signal(SIGPIPE, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGPIPE);
  ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
}

void StartBackgroundThread(std::function<void()> body) {
  sigset_t blocked, old;
  sigemptyset(&blocked);
  for (int signal :
       {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP, SIGCONT, SIGWINCH}) {
    sigaddset(&blocked, signal);
  }
  ::pthread_sigmask(SIG_BLOCK, &blocked, &old);
  std::thread(std::move(body)).detach();
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

bool OutputIsTerminal() { return ::isatty(STDOUT_FILENO) == 1; }

void SetScreenOwner(ScreenOwner* owner) { screen_owner.store(owner); }

bool WriteOutput(std::string_view data) {
  if (ScreenOwner* owner = screen_owner.load()) return owner->Show(data);
  MutexLock hold(&output_lock);
  return standard_output.Write(data);
}

void ShowConnectionEnd(std::string_view notice) {
  if (ScreenOwner* owner = screen_owner.load()) owner->Disconnected(notice);
}

void ShowMark(std::string_view mark) {
  if (ScreenOwner* owner = screen_owner.load()) owner->Mark(mark);
}

void ShowNotice(std::string_view line) {
  if (ScreenOwner* owner = screen_owner.load()) owner->Notice(line);
}

namespace {

// The console as the client's output: every write goes through
// WriteOutput.
class ConsoleOutput final : public Output {
 public:
  bool Write(std::string_view data) override { return WriteOutput(data); }
  void ShowConnectionEnd(std::string_view notice) override {
    ::ShowConnectionEnd(notice);
  }
  void ShowMark(std::string_view mark) override { ::ShowMark(mark); }
  void ShowNotice(std::string_view line) override { ::ShowNotice(line); }
  bool IsTerminal() const override { return OutputIsTerminal(); }
};

}  // namespace

Output* StandardOutput() {
  // Never freed: the receiver writes through it until the process ends.
  static Output* const console = new ConsoleOutput;
  return console;
}

void PrintLine(std::string_view text) { StandardOutput()->PrintLine(text); }

void PrintErrorLine(std::string_view label, const Status& error) {
  StandardOutput()->PrintErrorLine(label, error);
}
