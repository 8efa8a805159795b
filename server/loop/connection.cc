#include "server/loop/connection.h"

#include <errno.h>
#include <sys/uio.h>

#include <array>
#include <cstring>
#include <utility>

#include "server/loop/socket_io.h"

namespace {

// Pieces handed to one system call: enough that a burst of lines goes in
// one write, few enough for the stack.
constexpr size_t kBatch = 64;
// Small messages are copied side by side into one piece: the kernel's
// cost per piece is far above that of copying a short line.
constexpr size_t kSmall = 256;
constexpr size_t kScratch = 16 * 1024;

}  // namespace

Connection::Connection(UserId id, UniqueFd fd, std::string address,
                       FloodBudget budget, const OutputLimit::Limits& limits)
    : id_(id),
      fd_(std::move(fd)),
      address_(std::move(address)),
      budget_(budget),
      limit_(limits) {}

void Connection::Queue(Message message) {
  if (message->empty()) return;
  backlog_ += message->size();
  out_.push_back(std::move(message));
}

Status Connection::Flush() {
  if (tls_) {
    size_t done = 0;
    Status s = tls_->Flush(&out_, &sent_, &done);
    backlog_ -= done;
    return s;
  }
  std::array<char, kScratch> scratch;
  while (!out_.empty()) {
    std::array<iovec, kBatch> iov;
    size_t count = 0, asked = 0, copied = 0;
    bool in_scratch = false;  // whether iov[count - 1] is in the scratch
    for (auto it = out_.begin(); it != out_.end(); ++it) {
      size_t skip = it == out_.begin() ? sent_ : 0;
      const char* data = (*it)->data() + skip;
      size_t size = (*it)->size() - skip;
      if (size <= kSmall && copied + size <= scratch.size()) {
        std::memcpy(scratch.data() + copied, data, size);
        if (!in_scratch) {
          if (count == kBatch) break;
          iov[count++] = {scratch.data() + copied, 0};
          in_scratch = true;
        }
        iov[count - 1].iov_len += size;
        copied += size;
      } else {
        if (count == kBatch) break;
        iov[count++] = {const_cast<char*>(data), size};
        in_scratch = false;
      }
      asked += size;
    }
    ssize_t n = SendVector(fd_.get(), iov.data(), count);
    if (n < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK) break;
      return Status::Error(SyscallErrorText("write", errno));
    }
    size_t done = static_cast<size_t>(n);
    backlog_ -= done;
    while (done > 0) {
      size_t left = out_.front()->size() - sent_;
      if (done < left) {
        sent_ += done;
        break;
      }
      done -= left;
      sent_ = 0;
      out_.pop_front();
    }
    if (static_cast<size_t>(n) < asked) break;  // the socket is full
  }
  return Status();
}
