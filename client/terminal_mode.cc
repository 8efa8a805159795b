// The terminal's settings and the signal handlers that give it back.
//
// Everything a signal handler touches is a lock-free atomic, a plain
// value written before the handlers were installed, or a buffer that the
// atomics hand over; handlers call only async-signal-safe functions
// (tcgetattr, tcsetattr, tcgetpgrp, tcsetpgrp, getpgrp, getpid, write, poll,
// nanosleep, sigaction, sigprocmask, sigpending, raise).

#include "client/terminal_mode.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include <atomic>

#include "base/fd_io.h"
#include "base/mutex.h"
#include "base/unique_fd.h"

bool WantInputLine(bool stdin_tty, bool stdout_tty, const char* term) {
  return stdin_tty && stdout_tty && term != nullptr && term[0] != '\0' &&
         strcmp(term, "dumb") != 0;
}

termios EditingTermios(const termios& found) {
  termios t = found;
  t.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | IEXTEN);
  t.c_iflag &= ~static_cast<tcflag_t>(IXON);
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  return t;
}

namespace {

constexpr char kPasteOn[] = "\x1b[?2004h";
constexpr char kPasteOff[] = "\x1b[?2004l";

// Every signal handled here; each handler runs with all of them blocked,
// so that handlers never interleave within a thread.
constexpr int kHandledSignals[] = {SIGINT,  SIGTERM, SIGHUP,  SIGQUIT,
                                   SIGSEGV, SIGBUS,  SIGABRT, SIGFPE,
                                   SIGTSTP, SIGCONT, SIGWINCH};

// Who has the terminal. Moving to kBusy is claiming the right to change
// the terminal and `found`; whoever claimed it moves on to the next state.
enum State : int {
  kOff,    // not started, or stopped
  kGiven,  // started; the terminal is as found (e.g. in the background)
  kTaken,  // in editing mode
  kBusy,   // being taken or given back
};
std::atomic<int> state{kOff};
static_assert(std::atomic<int>::is_always_lock_free);
static_assert(std::atomic<bool>::is_always_lock_free);

// Set by Start before the handlers are installed.
int input_fd = -1;
int output_fd = -1;
struct sigaction previous[NSIG];
bool installed[NSIG];

// Owned by whoever holds kBusy.
termios found;
termios taken_as;  // the editing settings as the terminal reported them
bool ever_taken = false;

UniqueFd event_read;
UniqueFd event_write;
std::atomic<bool> resized{false};
std::atomic<bool> continued{false};

// The leave text, in three buffers so that a handler can read one while
// SetLeaveText fills another and a third was current a moment ago:
// SetLeaveText never writes the current buffer or the one a handler
// reads. This needs no signal blocking, so it also holds when a handler
// runs on another thread than the screen owner's.
struct LeaveText {
  char bytes[TerminalMode::kMaxLeaveText];
  size_t size;
};
LeaveText leave_texts[3];
std::atomic<int> leave_current{-1};  // -1: nothing to write
std::atomic<int> leave_reading{-1};
constinit Mutex
    leave_writer;  // guards filling the buffers: one writer at a time

void Wake() {
  char byte = 0;
  // Full means a wake-up is pending already.
  [[maybe_unused]] ssize_t n = ::write(event_write.get(), &byte, 1);
}

int SetAttributes(const termios& t) {
  for (;;) {
    int r = ::tcsetattr(input_fd, TCSADRAIN, &t);
    if (r == 0 || errno != EINTR) return r;
  }
}

// Appends the current leave text to `buf` and marks it written; the
// number of bytes appended.
size_t TakeLeaveText(char* buf) {
  int index;
  for (;;) {
    index = leave_current.load();
    if (index < 0) return 0;
    leave_reading.store(index);
    // Claimed only if still current once announced as being read: from
    // then on SetLeaveText leaves this buffer alone.
    if (leave_current.compare_exchange_strong(index, -1)) break;
  }
  const LeaveText& text = leave_texts[index];
  memcpy(buf, text.bytes, text.size);
  size_t size = text.size;
  leave_reading.store(-1);
  return size;
}

// From kGiven or kTaken to `next`: writes the leave text and, if taken,
// turns bracketed paste off and gives the terminal back. False if the
// state is kBusy or kOff.
bool Leave(int next) {
  int from = state.load();
  if ((from != kGiven && from != kTaken) ||
      !state.compare_exchange_strong(from, kBusy)) {
    return false;
  }
  char buf[TerminalMode::kMaxLeaveText + sizeof kPasteOff];
  size_t size = TakeLeaveText(buf);
  if (from == kTaken) {
    memcpy(buf + size, kPasteOff, sizeof kPasteOff - 1);
    size += sizeof kPasteOff - 1;
  }
  WriteAll(output_fd, std::string_view(buf, size));
  if (from == kTaken) SetAttributes(found);
  state.store(next);
  return true;
}

// The same, waiting while another thread is in the middle of taking or
// giving back; bounded, as that thread may itself be stuck.
void LeaveWaiting(int next) {
  for (int i = 0; i < 10'000'000; ++i) {
    int s = state.load();
    if (s == kOff || (s != kBusy && Leave(next))) return;
  }
}

bool SameSettings(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag &&
         a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
         memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0 &&
         cfgetispeed(&a) == cfgetispeed(&b) &&
         cfgetospeed(&a) == cfgetospeed(&b);
}

// From kGiven to kTaken if the process is in the terminal's foreground
// process group; settings changed while the terminal was given back
// (e.g. by stty at a shell prompt) become the ones to give back. Our own
// editing settings never do: a shell that saved the job's settings while
// a wrapper had already stopped, before we gave the terminal back,
// restores those on `fg`.
void Take() {
  int from = kGiven;
  if (!state.compare_exchange_strong(from, kBusy)) return;
  termios now;
  // In the background, tcsetattr would stop the process with SIGTTOU.
  if (::tcgetpgrp(input_fd) != ::getpgrp() ||
      ::tcgetattr(input_fd, &now) != 0) {
    state.store(kGiven);
    return;
  }
  if (!ever_taken || !SameSettings(now, taken_as)) found = now;
  termios editing = EditingTermios(found);
  if (SetAttributes(editing) != 0) {
    state.store(kGiven);
    return;
  }
  if (::tcgetattr(input_fd, &taken_as) != 0) taken_as = editing;
  ever_taken = true;
  WriteAll(output_fd, std::string_view(kPasteOn, sizeof kPasteOn - 1));
  state.store(kTaken);
}

void OnEndSignal(int sig) {
  int saved_errno = errno;
  LeaveWaiting(kGiven);
  // The signal stays blocked until this handler returns; then it acts
  // as it would have without us: the process ends by it (for a fault,
  // the faulting instruction runs again and raises it anew).
  ::sigaction(sig, &previous[sig], nullptr);
  ::raise(sig);
  errno = saved_errno;
}

bool InForeground() { return ::tcgetpgrp(input_fd) == ::getpgrp(); }

// How long a stop waits for the shell to take the terminal when a wrapper
// leads the job.
constexpr int kShellWaitMs = 1000;

// Stops the process the way the terminal stops a background job that
// touches it: a terminal change from the background with SIGTTOU at its
// default. The kernel checks the foreground and stops the job in one
// step, so a `fg` that comes at any moment either finds the job stopped
// and continues it, or makes the call succeed without a stop. The change
// is making our own group the foreground one, which after `fg` it is
// already: settings read now and set once continued would be stale,
// those the shell had at its prompt.
void StopAsABackgroundJob() {
  sigset_t ttou, old;
  sigemptyset(&ttou);
  sigaddset(&ttou, SIGTTOU);
  ::sigprocmask(SIG_UNBLOCK, &ttou, &old);
  while (::tcsetpgrp(input_fd, ::getpgrp()) != 0 && errno == EINTR) {
  }
  ::sigprocmask(SIG_SETMASK, &old, nullptr);
}

void OnStopSignal(int sig) {
  int saved_errno = errno;
  // Under a wrapper that does not exec us, ^Z stops the wrapper at once
  // and the shell may take the terminal back before we give it back:
  // from the background, tcsetattr would stop us by SIGTTOU right here,
  // and the continue would then find us stopping again, for good.
  const bool was_in_front = InForeground();
  sigset_t ttou, before_ttou;
  sigemptyset(&ttou);
  sigaddset(&ttou, SIGTTOU);
  ::sigprocmask(SIG_BLOCK, &ttou, &before_ttou);
  LeaveWaiting(kGiven);
  ::sigprocmask(SIG_SETMASK, &before_ttou, nullptr);
  // A continue that came since the stop began (blocked here, so pending)
  // means the job runs again already: stopping now would be for good. So
  // does being in front again after the shell had taken the terminal.
  //
  // The shell started the job's leader. When that is us, it waits for
  // this very stop. When it is a wrapper, the wrapper has stopped
  // already, and the shell takes the terminal and may continue the job
  // at any moment: a stop of our own then could swallow that continue,
  // so wait for the shell to take the terminal and stop as a background
  // job, which the kernel does in one step with the check. In case
  // nobody takes it (the leader ignores the stop), not for long.
  const bool leader = ::getpgrp() == ::getpid();
  for (int waited_ms = 0;; ++waited_ms) {
    sigset_t pending;
    sigemptyset(&pending);
    ::sigpending(&pending);
    const bool in_front = InForeground();
    if (sigismember(&pending, SIGCONT) == 1 || (in_front && !was_in_front)) {
      break;  // running on, as the job does
    }
    if (!in_front) {
      StopAsABackgroundJob();
      break;
    }
    if (leader || waited_ms >= kShellWaitMs) {
      struct sigaction stop {};
      stop.sa_handler = SIG_DFL;
      struct sigaction mine;
      ::sigaction(sig, &stop, &mine);
      sigset_t only, old;
      sigemptyset(&only);
      sigaddset(&only, sig);
      ::sigprocmask(SIG_UNBLOCK, &only, &old);
      ::raise(sig);  // stops the process here until SIGCONT
      ::sigprocmask(SIG_SETMASK, &old, nullptr);
      ::sigaction(sig, &mine, nullptr);
      break;
    }
    timespec millisecond{0, 1'000'000};
    ::nanosleep(&millisecond, nullptr);
  }
  // The kernel discards the stop in a process group that no shell
  // controls (orphaned); then nothing else takes the terminal back. After
  // a real stop, SIGCONT's handler may have taken it already.
  Take();
  continued.store(true);
  Wake();
  errno = saved_errno;
}

void OnContinueSignal(int) {
  int saved_errno = errno;
  Take();
  continued.store(true);
  Wake();
  errno = saved_errno;
}

void OnWindowSignal(int) {
  int saved_errno = errno;
  resized.store(true);
  Wake();
  errno = saved_errno;
}

void (*HandlerFor(int sig))(int) {
  switch (sig) {
    case SIGTSTP:
      return OnStopSignal;
    case SIGCONT:
      return OnContinueSignal;
    case SIGWINCH:
      return OnWindowSignal;
    default:
      return OnEndSignal;
  }
}

void InstallHandlers() {
  struct sigaction action {};
  sigemptyset(&action.sa_mask);
  for (int sig : kHandledSignals) sigaddset(&action.sa_mask, sig);
  // Reads and writes carry on after a handler.
  action.sa_flags = SA_RESTART;
  for (int sig : kHandledSignals) {
    ::sigaction(sig, nullptr, &previous[sig]);
    // Ignored from the start (nohup, a shell's background job): leave it.
    installed[sig] = !(previous[sig].sa_flags & SA_SIGINFO) &&
                     previous[sig].sa_handler != SIG_IGN;
    if (!installed[sig]) continue;
    action.sa_handler = HandlerFor(sig);
    ::sigaction(sig, &action, nullptr);
  }
}

void RestoreHandlers() {
  for (int sig : kHandledSignals) {
    if (installed[sig]) ::sigaction(sig, &previous[sig], nullptr);
    installed[sig] = false;
  }
}

sigset_t HandledSet() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : kHandledSignals) sigaddset(&set, sig);
  return set;
}

}  // namespace

Status TerminalMode::Start(int in_fd, int out_fd) {
  if (state.load() != kOff) return Status();
  termios now;
  if (::tcgetattr(in_fd, &now) != 0) {
    return Status::Error(SyscallErrorText("tcgetattr", errno));
  }
  if (!event_read.valid()) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
      return Status::Error(SyscallErrorText("pipe2", errno));
    }
    event_read.Reset(fds[0]);
    event_write.Reset(fds[1]);
  }
  input_fd = in_fd;
  output_fd = out_fd;
  ever_taken = false;
  // This thread's handlers wait until everything is in place.
  sigset_t handled = HandledSet(), old;
  ::pthread_sigmask(SIG_BLOCK, &handled, &old);
  InstallHandlers();
  state.store(kGiven);
  Take();
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  return Status();
}

void TerminalMode::Stop() {
  sigset_t handled = HandledSet(), old;
  ::pthread_sigmask(SIG_BLOCK, &handled, &old);
  if (state.load() != kOff) {
    LeaveWaiting(kOff);
    state.store(kOff);
    RestoreHandlers();
  }
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

int TerminalMode::EventFd() { return event_read.get(); }

TerminalMode::Events TerminalMode::TakeEvents() {
  char buf[64];
  while (ReadSome(event_read.get(), buf, sizeof buf) > 0) {
  }
  Events events;
  events.resized = resized.exchange(false);
  events.continued = continued.exchange(false);
  return events;
}

bool TerminalMode::Taken() { return state.load() == kTaken; }

void TerminalMode::SetLeaveText(std::string_view bytes) {
  if (bytes.size() > kMaxLeaveText) bytes = "\r\n";
  MutexLock hold(&leave_writer);
  int current = leave_current.load();
  int reading = leave_reading.load();
  int free = 0;
  while (free == current || free == reading) ++free;
  LeaveText& text = leave_texts[free];
  memcpy(text.bytes, bytes.data(), bytes.size());
  text.size = bytes.size();
  leave_current.store(free);
}

int TerminalMode::Columns() {
  winsize size{};
  int fd = output_fd >= 0 ? output_fd : STDOUT_FILENO;
  if (::ioctl(fd, TIOCGWINSZ, &size) != 0 || size.ws_col == 0) return 80;
  return size.ws_col;
}
