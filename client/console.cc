// The console: every write to standard output goes through WriteOutput.

#include "client/console.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>

#include "base/fd_io.h"

namespace {

// Guards every write to standard output and nothing else, so that a line
// of the main flow and a chunk of the receiver never cut into each other.
// Constant-initialised with a trivial destructor: safe to use while the
// process exits with the receiver still running.
std::mutex output_lock;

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

void RestoreBrokenPipeSignal() {
  ::signal(SIGPIPE, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGPIPE);
  ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
}

bool OutputIsTerminal() { return ::isatty(STDOUT_FILENO) == 1; }

void SetScreenOwner(ScreenOwner* owner) { screen_owner.store(owner); }

bool WriteOutput(std::string_view data) {
  if (ScreenOwner* owner = screen_owner.load()) return owner->Show(data);
  std::lock_guard<std::mutex> hold(output_lock);
  return WriteAll(STDOUT_FILENO, data);
}

void ShowConnectionEnd(std::string_view notice) {
  if (ScreenOwner* owner = screen_owner.load()) owner->Disconnected(notice);
}

void PrintLine(std::string_view text) {
  std::string line;
  line.reserve(text.size() + 1);
  line.append(text).push_back('\n');
  WriteOutput(line);
}

void PrintErrorLine(std::string_view label, const Status& error) {
  std::string line;
  line.reserve(label.size() + error.message().size() + 2);
  line.append(label).append(" ").append(error.message()).push_back('\n');
  WriteOutput(line);
}
