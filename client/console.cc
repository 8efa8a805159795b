// The console's output side: every write to standard output goes
// through WriteOutput.

#include "client/console.h"

#include <signal.h>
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
