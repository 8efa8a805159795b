/*
 * Runs a program with its standard streams on pipes or a pseudo-terminal and gathers its output in
 * the background. The constructor sets up the descriptors, spawns the child and then starts a
 * thread in Collect, which appends to out_ and err_ under mu_ and signals changed_; the waiting
 * methods sleep on that condition and look at those strings. Wait and StillRunningAfter both
 * record the child's end through Reaped. The descriptors and the reaped status have no lock, so
 * the calls that use them belong on one thread.
 */
#include "testsupport/child_process.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "testsupport/must.h"

namespace {

using namespace std::chrono_literals;

[[noreturn]] void Fail(const char* what) {
  std::perror(what);
  std::abort();
}

// Both ends are close-on-exec: a copy inherited by some other child would keep the pipe open and
// its reader waiting for the end of file.
void MakePipe(UniqueFd* read_end, UniqueFd* write_end) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) Fail("pipe2");
  read_end->Reset(fds[0]);
  write_end->Reset(fds[1]);
}

// Writes to a pipe whose reader may be gone without letting SIGPIPE end
// the test process: the signal is blocked for this thread and a pending
// one is taken back.
void WriteIgnoringBrokenPipe(int fd, std::string_view data) {
  sigset_t pipe_set, old;
  sigemptyset(&pipe_set);
  sigaddset(&pipe_set, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_set, &old);
  bool broken = false;
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      broken = errno == EPIPE;
      break;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  if (broken) {
    // The zero timeout only polls: if SIGPIPE is ignored here, none is pending and a plain wait
    // would hang. This has to come before the old mask returns, which would deliver the signal.
    timespec zero{0, 0};
    sigtimedwait(&pipe_set, nullptr, &zero);
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

}  // namespace

ChildProcess::ChildProcess(std::vector<std::string> argv, Options options)
    : terminal_(options.terminal) {
  // These hold the child's ends and close when the constructor returns. Had the parent kept a
  // writing end, Collect would never see the output end.
  UniqueFd child_in, child_out, child_err, terminal;
  SpawnOptions spawn;
  spawn.closed = options.closed;
  spawn.ignore_sigpipe = options.ignore_sigpipe;
  if (options.terminal) {
    int master, slave;
    if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) {
      Fail("openpty");
    }
    ::fcntl(master, F_SETFD, FD_CLOEXEC);
    ::fcntl(slave, F_SETFD, FD_CLOEXEC);
    terminal.Reset(slave);
    output_.Reset(master);
    input_.Reset(::fcntl(master, F_DUPFD_CLOEXEC, 0));
    spawn.in = spawn.out = spawn.err = terminal.get();
    spawn.terminal = true;
  } else {
    MakePipe(&child_in, &input_);
    MakePipe(&output_, &child_out);
    MakePipe(&errors_, &child_err);
    // Closed before the spawn, so that even the child's first write finds no reader; Collect then
    // skips this stream.
    if (options.stdout_without_reader) output_.Reset();
    spawn.in = child_in.get();
    spawn.out = child_out.get();
    spawn.err = child_err.get();
  }
  MakePipe(&wake_read_, &wake_write_);

  Must(Child::Spawn(argv, spawn, &child_), "spawn");
  pid_ = child_.pid();
  collector_ = std::thread([this] { Collect(); });
}

ChildProcess::~ChildProcess() {
  child_ = Child();  // killed and reaped, if it still runs
  // The child's death need not end its output, since a process it started may still hold the
  // writing end; this byte ends Collect's poll regardless.
  WriteIgnoringBrokenPipe(wake_write_.get(), "x");
  collector_.join();
}

void ChildProcess::Collect() {
  bool out_open = output_.valid(), err_open = errors_.valid();
  char buf[65536];
  while (out_open || err_open) {
    // poll() skips a negative descriptor, so a finished stream keeps its slot and the indexes stay
    // fixed: 0 output, 1 errors, 2 wake.
    pollfd fds[3] = {{out_open ? output_.get() : -1, POLLIN, 0},
                     {err_open ? errors_.get() : -1, POLLIN, 0},
                     {wake_read_.get(), POLLIN, 0}};
    if (::poll(fds, 3, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[2].revents) break;
    for (int i = 0; i < 2; ++i) {
      // Any event counts, not just POLLIN: a hang-up can come alone, and the read of 0 bytes it
      // leads to is what closes the stream.
      if (!fds[i].revents) continue;
      ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      std::lock_guard<std::mutex> hold(mu_);
      // A pseudo-terminal reports EIO once the child side is closed.
      if (n <= 0) {
        (i == 0 ? out_open : err_open) = false;
      } else {
        (i == 0 ? out_ : err_).append(buf, static_cast<size_t>(n));
      }
      changed_.notify_all();
    }
  }
  std::lock_guard<std::mutex> hold(mu_);
  collector_done_ = true;
  changed_.notify_all();
}

void ChildProcess::Write(std::string_view data) {
  WriteIgnoringBrokenPipe(input_.get(), data);
}

void ChildProcess::CloseInput() { input_.Reset(); }

// On Linux the master side of a pty reads and sets the slave's settings.
termios ChildProcess::TerminalSettings() {
  termios settings{};
  if (::tcgetattr(output_.get(), &settings) != 0) Fail("tcgetattr");
  return settings;
}

void ChildProcess::SetTerminalSettings(const termios& settings) {
  if (::tcsetattr(output_.get(), TCSANOW, &settings) != 0) Fail("tcsetattr");
}

void ChildProcess::ResizeTerminal(int rows, int columns) {
  winsize size{};
  size.ws_row = static_cast<unsigned short>(rows);
  size.ws_col = static_cast<unsigned short>(columns);
  if (::ioctl(output_.get(), TIOCSWINSZ, &size) != 0) Fail("TIOCSWINSZ");
}

bool ChildProcess::WaitForOutput(std::string_view text, size_t from,
                                 std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> hold(mu_);
  // The search restarts at `from` each time, so text split between two reads is found. With 10
  // bytes collected, from = 10 matches only text that comes later.
  return changed_.wait_for(hold, timeout, [&] {
    return out_.size() >= from && out_.find(text, from) != std::string::npos;
  });
}

bool ChildProcess::WaitForErrors(std::string_view text, size_t from,
                                 std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> hold(mu_);
  return changed_.wait_for(hold, timeout, [&] {
    return err_.find(text, from) != std::string::npos;
  });
}

bool ChildProcess::WaitForOutputSize(size_t size,
                                     std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> hold(mu_);
  return changed_.wait_for(hold, timeout, [&] { return out_.size() >= size; });
}

std::string ChildProcess::Output() {
  std::lock_guard<std::mutex> hold(mu_);
  return out_;
}

std::string ChildProcess::Errors() {
  std::lock_guard<std::mutex> hold(mu_);
  return err_;
}

int ChildProcess::UnreadTerminalInput() {
  if (!terminal_) return -1;
  char name[128];
  if (::ptsname_r(output_.get(), name, sizeof name) != 0) return -1;
  // The test's own opening of the terminal: it must not become the test
  // process's controlling terminal, nor wait.
  UniqueFd slave(::open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  int queued = -1;
  if (!slave.valid() || ::ioctl(slave.get(), TIOCINQ, &queued) != 0) return -1;
  return queued;
}

ExitStatus ChildProcess::Wait(std::chrono::milliseconds timeout) {
  if (reaped_) return status_;
  ExitStatus status;
  Must(child_.Reap(Child::Clock::now() + timeout, &status), "wait");
  Reaped(status);
  return status_;
}

void ChildProcess::Reaped(const ExitStatus& status) {
  reaped_ = true;
  status_ = status;
  // Let the collector take what the child wrote last.
  std::unique_lock<std::mutex> hold(mu_);
  // Bounded, because a descendant holding the output open can keep the collector running after the
  // child has ended. Callers must not hold mu_, which is taken here.
  changed_.wait_for(hold, 2s, [&] { return collector_done_; });
}

// Sleeps the whole grace even if the child ends sooner. When Running() finds it ended, the status
// is stored, so a later Wait returns it.
bool ChildProcess::StillRunningAfter(std::chrono::milliseconds grace) {
  std::this_thread::sleep_for(grace);
  if (reaped_) return false;
  ExitStatus status;
  if (child_.Running(&status)) return true;
  Reaped(status);
  return false;
}
