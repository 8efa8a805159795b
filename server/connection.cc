#include "server/connection.h"

#include <errno.h>

#include <utility>

#include "server/socket_io.h"

namespace {

// Output memory above this is given back once everything is sent, and
// sent bytes above it are cut off the front while the rest waits.
constexpr size_t kKeptCapacity = 64 * 1024;

}  // namespace

Connection::Connection(UserId id, UniqueFd fd, std::string address)
    : id_(id), fd_(std::move(fd)), address_(std::move(address)) {}

bool Connection::Queue(std::string_view text, size_t limit) {
  if (backlog() + text.size() > limit) return false;
  out_.append(text);
  return true;
}

Status Connection::Flush() {
  while (sent_ < out_.size()) {
    ssize_t n = SendSome(fd_.get(), std::string_view(out_).substr(sent_));
    if (n < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK) break;
      return Status::Error(SyscallErrorText("write", errno));
    }
    sent_ += static_cast<size_t>(n);
  }
  if (sent_ == out_.size()) {
    sent_ = 0;
    if (out_.capacity() > kKeptCapacity) {
      std::string().swap(out_);
    } else {
      out_.clear();
    }
  } else if (sent_ > kKeptCapacity && sent_ > out_.size() / 2) {
    out_.erase(0, sent_);
    sent_ = 0;
  }
  return Status();
}
