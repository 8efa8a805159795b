#ifndef CHAT_TESTSUPPORT_CHILD_PROCESS_H_
#define CHAT_TESTSUPPORT_CHILD_PROCESS_H_

#include <sys/types.h>
#include <termios.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/unique_fd.h"
#include "harness/child.h"
#include "testsupport/deadline.h"
#include "testsupport/escape.h"

/// A program run as a child process for a test: standard input fed from
/// the test, standard output and standard error collected by a thread.
/// The child is killed and reaped, at the latest, on destruction.
class ChildProcess {
 public:
  struct Options {
    /// Run under a pseudo-terminal (standard input, output and error all
    /// on its slave side) instead of pipes.
    bool terminal = false;
    /// Start the child with SIGPIPE ignored.
    bool ignore_sigpipe = false;
    /// Make standard output a pipe whose reading end is already closed.
    bool stdout_without_reader = false;
    /// Standard descriptors (0, 1, 2) to start the child with closed.
    std::vector<int> closed{};
  };

  ChildProcess(std::vector<std::string> argv, Options options);
  explicit ChildProcess(std::vector<std::string> argv)
      : ChildProcess(std::move(argv), Options{}) {}
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }

  /// Writes to the child's standard input (the terminal, with a pty).
  void Write(std::string_view data);
  /// Closes the child's standard input (not possible with a pty).
  void CloseInput();

  /// With a pty: the terminal's settings as the child sees them, setting
  /// them, and setting the window's size (which sends SIGWINCH to the
  /// child's foreground process group).
  termios TerminalSettings();
  void SetTerminalSettings(const termios& settings);
  void ResizeTerminal(int rows, int columns);

  /// Waits until standard output (the terminal's output, with a pty)
  /// holds `text` at or after byte `from`; false at the deadline.
  bool WaitForOutput(std::string_view text, size_t from = 0,
                     std::chrono::milliseconds timeout = kDeadline);
  /// Waits until standard error holds `text` at or after byte `from`;
  /// false at the deadline.
  bool WaitForErrors(std::string_view text, size_t from = 0,
                     std::chrono::milliseconds timeout = kDeadline);
  /// Waits until standard output has at least `size` bytes.
  bool WaitForOutputSize(size_t size,
                         std::chrono::milliseconds timeout = kDeadline);

  /// Everything the child wrote so far.
  std::string Output();
  std::string Errors();

  /// With a pty: how many bytes typed into the terminal wait unread
  /// (whole lines, in canonical mode); -1 if that cannot be told.
  int UnreadTerminalInput();

  /// Waits for the child to end; kills it at the deadline.
  ExitStatus Wait(std::chrono::milliseconds timeout = kDeadline);
  /// Whether the child is still running after `grace`.
  bool StillRunningAfter(std::chrono::milliseconds grace);

 private:
  void Collect();
  void Reaped(const ExitStatus& status);

  bool terminal_ = false;
  Child child_;
  pid_t pid_ = -1;  // kept once reaped, for messages
  bool reaped_ = false;
  ExitStatus status_;
  UniqueFd input_;
  UniqueFd output_;
  UniqueFd errors_;
  UniqueFd wake_read_;  // wakes the collector up on destruction
  UniqueFd wake_write_;
  std::mutex mu_;
  std::condition_variable changed_;
  std::string out_;              // guarded by mu_
  std::string err_;              // guarded by mu_
  bool collector_done_ = false;  // guarded by mu_
  std::thread collector_;
};

#endif  // CHAT_TESTSUPPORT_CHILD_PROCESS_H_
