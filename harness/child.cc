/*
 * Starts programs as child processes and collects how they ended. Spawn prepares the argument and
 * environment arrays, then takes posix_spawn, or fork and exec where the child needs a terminal or
 * an ignored SIGPIPE. The state is pid_ alone: the pid of a child not yet reaped, or -1. Reap,
 * Running and Kill reset it once they have collected the child, because the system may give a
 * reaped pid to another process.
 */
#include "harness/child.h"

#include <errno.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string_view>
#include <thread>
#include <utility>

#include "base/find_program.h"

namespace {

// wait4() retrying EINTR: the pid, 0 while it runs, -1 on error.
pid_t Wait4(pid_t pid, int* wstatus, int options, rusage* usage) {
  for (;;) {
    pid_t r = ::wait4(pid, wstatus, options, usage);
    if (r >= 0 || errno != EINTR) return r;
  }
}

double Seconds(const timeval& tv) { return tv.tv_sec + tv.tv_usec / 1e6; }

ExitStatus Ended(int wstatus, bool timed_out) {
  ExitStatus status;
  status.exited = WIFEXITED(wstatus);
  // The code has a meaning only after an exit and the signal only after a kill: a child ended by
  // SIGKILL gives exited false, code -1, signal 9.
  status.code = status.exited ? WEXITSTATUS(wstatus) : -1;
  status.signal = WIFSIGNALED(wstatus) ? WTERMSIG(wstatus) : 0;
  status.timed_out = timed_out;
  return status;
}

// This process's environment with `extra` set over it.
std::vector<std::string> Environment(const std::vector<std::string>& extra) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string_view entry = *e;
    bool replaced = false;
    for (const std::string& x : extra) {
      size_t eq = x.find('=');
      // The '=' is compared too, so "PATH=/x" replaces "PATH=/bin" but not "PATHS=1". An entry
      // without '=' replaces nothing, yet is still appended.
      if (eq != std::string::npos &&
          entry.substr(0, eq + 1) == std::string_view(x).substr(0, eq + 1)) {
        replaced = true;
      }
    }
    if (!replaced) env.emplace_back(entry);
  }
  env.insert(env.end(), extra.begin(), extra.end());
  return env;
}

// The pointers lead into the strings' own buffers, so `strings` must outlive them unchanged. The
// null at the end is how exec finds the end of the array.
std::vector<char*> Pointers(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  for (std::string& s : strings) pointers.push_back(s.data());
  pointers.push_back(nullptr);
  return pointers;
}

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

int PosixSpawn(char* const* argv, char* const* env, const SpawnOptions& o,
               pid_t* pid) {
  SpawnSetup setup;
  // Ignored signals and the signal mask survive exec, so both are set here rather than inherited
  // from this process.
  sigset_t defaults, none;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&setup.attr, &defaults);
  posix_spawnattr_setsigmask(&setup.attr, &none);
  posix_spawnattr_setflags(&setup.attr,
                           POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  posix_spawn_file_actions_adddup2(&setup.actions, o.in, 0);
  posix_spawn_file_actions_adddup2(&setup.actions, o.out, 1);
  posix_spawn_file_actions_adddup2(&setup.actions, o.err, 2);
  // Closing comes after the copies, since a dup2 onto 0, 1 or 2 would open it again.
  for (int fd : o.closed) posix_spawn_file_actions_addclose(&setup.actions, fd);
  // posix_spawn returns the error number itself, which suits Fork's convention of 0 or an errno
  // value.
  return posix_spawn(pid, argv[0], &setup.actions, &setup.attr, argv, env);
}

// What posix_spawn cannot do: a controlling terminal, SIGPIPE ignored.
int Fork(char* const* argv, char* const* env, const SpawnOptions& o,
         pid_t* pid) {
  *pid = ::fork();
  if (*pid < 0) return errno;
  // The parent leaves here; the child goes on below and never returns, ending in execve or _exit.
  if (*pid > 0) return 0;
  // Only async-signal-safe calls from here to exec.
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  // setsid must come first: only a session leader can take a controlling terminal.
  if (o.terminal) {
    ::setsid();
    ::ioctl(o.in, TIOCSCTTY, 0);
  }
  ::dup2(o.in, 0);
  ::dup2(o.out, 1);
  ::dup2(o.err, 2);
  for (int fd : o.closed) ::close(fd);
  ::signal(SIGPIPE, o.ignore_sigpipe ? SIG_IGN : SIG_DFL);
  ::execve(argv[0], argv, env);
  ::_exit(127);
}

}  // namespace

// The source is left at -1, so its destructor kills nothing.
Child::Child(Child&& other) noexcept : pid_(std::exchange(other.pid_, -1)) {}

Child& Child::operator=(Child&& other) noexcept {
  // The child held so far is ended before its pid is overwritten, or nothing would be left to reap
  // it.
  Kill();
  pid_ = std::exchange(other.pid_, -1);
  return *this;
}

Child::~Child() { Kill(); }

void Child::Kill() {
  if (pid_ < 0) return;
  ::kill(pid_, SIGKILL);
  int wstatus;
  // SIGKILL cannot be caught, so this wait needs no deadline; it also clears the zombie.
  Wait4(pid_, &wstatus, 0, nullptr);
  pid_ = -1;
}

Status Child::Spawn(const std::vector<std::string>& argv,
                    const SpawnOptions& options, Child* child) {
  if (argv.empty()) return Status::Error("spawn: no program");
  // Everything the child needs is made here: between fork and exec only
  // async-signal-safe calls, as other threads may hold locks.
  std::vector<std::string> args = argv;
  if (args[0].find('/') == std::string::npos) {
    std::string path = FindProgram(args[0]);
    // A name that is not found stays as it is, and is then taken relative to the current
    // directory.
    if (!path.empty()) args[0] = path;
  }
  std::vector<std::string> env = Environment(options.env);
  std::vector<char*> arg_pointers = Pointers(args);
  std::vector<char*> env_pointers = Pointers(env);

  // posix_spawn (a vfork underneath) costs the parent no copy of its
  // memory, which a start-up figure would see; it is used wherever it
  // can do what the child needs.
  pid_t pid = -1;
  int rc =
      options.terminal || options.ignore_sigpipe
          ? Fork(arg_pointers.data(), env_pointers.data(), options, &pid)
          : PosixSpawn(arg_pointers.data(), env_pointers.data(), options, &pid);
  if (rc != 0) {
    return Status::Error(argv[0] + ": " + SyscallErrorText("spawn", rc));
  }
  *child = Child();
  // The assignment above ended any child the object held before; a failed spawn returns earlier
  // and leaves that one running.
  child->pid_ = pid;
  return Status();
}

Status Child::Reap(Clock::time_point deadline, ExitStatus* status,
                   Usage* usage) {
  if (pid_ < 0) return Status::Error("reap: no child");
  rusage ru{};
  int wstatus = 0;
  bool timed_out = false;
  for (;;) {
    // Polled each millisecond. The deadline is checked after the wait, so a child that has already
    // ended is reported as such even when the deadline is past.
    pid_t r = Wait4(pid_, &wstatus, WNOHANG, &ru);
    if (r < 0) return Status::Error(SyscallErrorText("wait4", errno));
    if (r == pid_) break;
    if (Clock::now() >= deadline) {
      ::kill(pid_, SIGKILL);
      if (Wait4(pid_, &wstatus, 0, &ru) < 0) {
        return Status::Error(SyscallErrorText("wait4", errno));
      }
      timed_out = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  pid_ = -1;
  *status = Ended(wstatus, timed_out);
  if (usage != nullptr) {
    usage->cpu_seconds = Seconds(ru.ru_utime) + Seconds(ru.ru_stime);
    usage->max_rss_kib = ru.ru_maxrss;
    usage->switches = ru.ru_nvcsw + ru.ru_nivcsw;
  }
  return Status();
}

bool Child::Running(ExitStatus* status) {
  // Without a child, `*status` is left untouched.
  if (pid_ < 0) return false;
  int wstatus = 0;
  if (Wait4(pid_, &wstatus, WNOHANG, nullptr) == 0) return true;
  pid_ = -1;
  *status = Ended(wstatus, false);
  return false;
}
