#include "server/stop_signals.h"

#include <errno.h>
#include <signal.h>
#include <sys/signalfd.h>

Status BlockStopSignals(UniqueFd* fd) {
  sigset_t set;
  ::sigemptyset(&set);
  ::sigaddset(&set, SIGTERM);
  ::sigaddset(&set, SIGINT);
  // A blocked signal stays pending until it is read from the descriptor;
  // with the mask inherited, no thread can take it first and die of it.
  int err = ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
  if (err != 0) return Status::Error(SyscallErrorText("pthread_sigmask", err));
  fd->Reset(::signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK));
  if (!fd->valid()) return Status::Error(SyscallErrorText("signalfd", errno));
  return Status();
}
