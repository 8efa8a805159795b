#include "harness/child.h"

#include <errno.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <thread>
#include <utility>

namespace {

// wait4() retrying EINTR: the pid, 0 while it runs, -1 on error.
pid_t Wait4(pid_t pid, int options, rusage* usage) {
  for (;;) {
    int wstatus = 0;
    pid_t r = ::wait4(pid, &wstatus, options, usage);
    if (r >= 0 || errno != EINTR) return r;
  }
}

double Seconds(const timeval& tv) { return tv.tv_sec + tv.tv_usec / 1e6; }

// posix_spawn's attribute and file-action objects, destroyed on return.
struct SpawnSetup {
  posix_spawnattr_t attr;
  posix_spawn_file_actions_t actions;
  SpawnSetup() {
    posix_spawnattr_init(&attr);
    posix_spawn_file_actions_init(&actions);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
};

}  // namespace

Child::Child(Child&& other) noexcept : pid_(std::exchange(other.pid_, -1)) {}

Child& Child::operator=(Child&& other) noexcept {
  Kill();
  pid_ = std::exchange(other.pid_, -1);
  return *this;
}

Child::~Child() { Kill(); }

void Child::Kill() {
  if (pid_ < 0) return;
  ::kill(pid_, SIGKILL);
  Wait4(pid_, 0, nullptr);
  pid_ = -1;
}

Status Child::Spawn(const std::vector<std::string>& argv, int in, int out,
                    Child* child, int err) {
  std::vector<char*> args;
  for (const std::string& a : argv)
    args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  SpawnSetup setup;
  sigset_t defaults, none;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&setup.attr, &defaults);
  posix_spawnattr_setsigmask(&setup.attr, &none);
  posix_spawnattr_setflags(&setup.attr,
                           POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  // Our ends are close-on-exec; dup2 gives the child plain copies.
  posix_spawn_file_actions_adddup2(&setup.actions, in, 0);
  posix_spawn_file_actions_adddup2(&setup.actions, out, 1);
  if (err != 2) posix_spawn_file_actions_adddup2(&setup.actions, err, 2);

  pid_t pid = -1;
  int rc = posix_spawnp(&pid, args[0], &setup.actions, &setup.attr, args.data(),
                        environ);
  if (rc != 0) {
    return Status::Error(argv[0] + ": " + SyscallErrorText("posix_spawn", rc));
  }
  *child = Child();
  child->pid_ = pid;
  return Status();
}

Status Child::Reap(Clock::time_point deadline, Usage* usage) {
  if (pid_ < 0) return Status::Error("reap: no child");
  rusage ru{};
  usage->killed = false;
  for (;;) {
    pid_t r = Wait4(pid_, WNOHANG, &ru);
    if (r < 0) return Status::Error(SyscallErrorText("wait4", errno));
    if (r == pid_) break;
    if (Clock::now() >= deadline) {
      ::kill(pid_, SIGKILL);
      if (Wait4(pid_, 0, &ru) < 0) {
        return Status::Error(SyscallErrorText("wait4", errno));
      }
      usage->killed = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  pid_ = -1;
  usage->cpu_seconds = Seconds(ru.ru_utime) + Seconds(ru.ru_stime);
  usage->max_rss_kib = ru.ru_maxrss;
  usage->switches = ru.ru_nvcsw + ru.ru_nivcsw;
  return Status();
}
