#ifndef CHAT_BASE_STATUS_H_
#define CHAT_BASE_STATUS_H_

#include <string>
#include <utility>

/// The outcome of an operation that can fail: success, or an error that
/// carries the exact text the user is shown.
class Status {
 public:
  /// Success.
  Status() = default;

  /// Failure with the given message.
  static Status Error(std::string message) {
    Status s;
    s.failed_ = true;
    s.message_ = std::move(message);
    return s;
  }

  bool ok() const { return !failed_; }
  const std::string& message() const { return message_; }

 private:
  bool failed_ = false;
  std::string message_;
};

/// The system's text for an errno value in the lower-case form users of
/// network tools expect, e.g. "connection refused".
std::string ErrnoText(int errnum);

/// "<syscall>: <errno text>", e.g. "connect: connection refused".
std::string SyscallErrorText(const char* syscall, int errnum);

#endif  // CHAT_BASE_STATUS_H_
