#ifndef CHAT_HARNESS_CHILD_H_
#define CHAT_HARNESS_CHILD_H_

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "base/status.h"

/// What a finished child used, as wait4() reports it.
struct Usage {
  double cpu_seconds = 0;   ///< user + system time of all its threads
  int64_t max_rss_kib = 0;  ///< peak resident set
  int64_t switches = 0;     ///< context switches, voluntary or not
  bool killed = false;      ///< did not end by itself before the deadline
};

/// A program under measurement. Killed and reaped, at the latest, when
/// the object goes.
class Child {
 public:
  using Clock = std::chrono::steady_clock;

  Child() = default;
  Child(Child&& other) noexcept;
  Child& operator=(Child&& other) noexcept;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child();

  /// Starts `argv` (argv[0] looked up in PATH) with descriptors `in` and
  /// `out` as standard input and output, standard error shared unless
  /// `err` names another descriptor, and SIGPIPE at its default whatever
  /// this process does with it.
  static Status Spawn(const std::vector<std::string>& argv, int in, int out,
                      Child* child, int err = 2);

  pid_t pid() const { return pid_; }

  /// Waits for the child to end; at `deadline` kills it. Either way
  /// reports what it used.
  Status Reap(Clock::time_point deadline, Usage* usage);

 private:
  void Kill();

  pid_t pid_ = -1;
};

#endif  // CHAT_HARNESS_CHILD_H_
