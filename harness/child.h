#ifndef CHAT_HARNESS_CHILD_H_
#define CHAT_HARNESS_CHILD_H_

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "base/status.h"

/// How a child process ended.
struct ExitStatus {
  bool exited = false;  ///< ended by exit(), with `code`
  int code = -1;
  int signal = 0;          ///< ended by this signal
  bool timed_out = false;  ///< still running at the deadline; was killed
};

/// What a finished child used, as wait4() reports it.
struct Usage {
  double cpu_seconds = 0;   ///< user + system time of all its threads
  int64_t max_rss_kib = 0;  ///< peak resident set
  int64_t switches = 0;     ///< context switches, voluntary or not
};

/// What a child starts with besides its arguments.
struct SpawnOptions {
  /// Descriptors to give it as standard input, output and error. Ours
  /// stay close-on-exec; the child gets plain copies.
  int in = 0, out = 1, err = 2;
  /// `in` is the slave side of a pseudo-terminal: the child leads a
  /// session of its own with it as the controlling terminal.
  bool terminal = false;
  /// Standard descriptors (0, 1, 2) to start it with closed.
  std::vector<int> closed{};
  /// SIGPIPE ignored; otherwise at its default, whatever this process
  /// does with it.
  bool ignore_sigpipe = false;
  /// "NAME=value" entries set in its environment.
  std::vector<std::string> env{};
};

/// A program run as a child process, for a test or a benchmark. Killed
/// and reaped, at the latest, when the object goes.
class Child {
 public:
  using Clock = std::chrono::steady_clock;

  Child() = default;
  Child(Child&& other) noexcept;
  Child& operator=(Child&& other) noexcept;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child();

  /// Starts `argv`, argv[0] looked up in PATH unless it holds a '/'.
  /// Fails when the program cannot be run; with a terminal or SIGPIPE
  /// ignored (a fork), the child ends with status 127 instead.
  static Status Spawn(const std::vector<std::string>& argv,
                      const SpawnOptions& options, Child* child);

  pid_t pid() const { return pid_; }

  /// Waits for the child to end; at `deadline` kills it. Either way
  /// reports how it ended and, with `usage`, what it used.
  Status Reap(Clock::time_point deadline, ExitStatus* status,
              Usage* usage = nullptr);
  /// Whether the child still runs; once it has ended, it is reaped and
  /// `*status` says how.
  bool Running(ExitStatus* status);

 private:
  void Kill();

  pid_t pid_ = -1;
};

#endif  // CHAT_HARNESS_CHILD_H_
