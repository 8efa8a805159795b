#include "server/loop/stop_signals.h"

#include <errno.h>
#include <signal.h>
#include <sys/signalfd.h>

#include <initializer_list>

#include "base/fd_io.h"

namespace {

Status BlockSignals(std::initializer_list<int> signals, UniqueFd* fd) {
  sigset_t set;
  ::sigemptyset(&set);
  for (int signal : signals) ::sigaddset(&set, signal);
  // A blocked signal stays pending until it is read from the descriptor;
  // with the mask inherited, no thread can take it first and die of it.
  int err = ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
  if (err != 0) return Status::Error(SyscallErrorText("pthread_sigmask", err));
  fd->Reset(::signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK));
  if (!fd->valid()) return Status::Error(SyscallErrorText("signalfd", errno));
  return Status();
}

}  // namespace

Status BlockStopSignals(UniqueFd* fd) {
  return BlockSignals({SIGTERM, SIGINT}, fd);
}

Status BlockReloadSignal(UniqueFd* fd) { return BlockSignals({SIGHUP}, fd); }

void TakeSignals(int fd) {
  signalfd_siginfo info;
  while (ReadSome(fd, &info, sizeof info) > 0) {
  }
}
