/*
 * Holds the messages waiting for one socket and writes them out in gathered system calls. Queue
 * adds at the back and Flush takes from the front; sent_ counts the bytes of the front message
 * that have gone already, and backlog_ the unsent bytes of the whole queue.
 */
#include "server/connection.h"

#include <errno.h>
#include <sys/uio.h>

#include <array>
#include <utility>

#include "server/socket_io.h"

namespace {

// Messages handed to one system call: enough that a burst of small lines
// goes in one write, few enough for the stack.
constexpr size_t kBatch = 64;

}  // namespace

Connection::Connection(UserId id, UniqueFd fd, std::string address,
                       FloodBudget budget, const OutputLimit::Limits& limits)
    : id_(id),
      fd_(std::move(fd)),
      address_(std::move(address)),
      budget_(budget),
      limit_(limits) {}

void Connection::Queue(Message message) {
  // An empty message left alone in the queue would make Flush loop forever: nothing asked, nothing
  // sent, nothing popped.
  if (message->empty()) return;
  backlog_ += message->size();
  out_.push_back(std::move(message));
}

Status Connection::Flush() {
  while (!out_.empty()) {
    std::array<iovec, kBatch> iov;
    size_t count = 0, asked = 0;
    for (auto it = out_.begin(); it != out_.end() && count < kBatch; ++it) {
      // Just the front message can be partly sent.
      size_t skip = count == 0 ? sent_ : 0;
      iov[count].iov_base = const_cast<char*>((*it)->data() + skip);
      iov[count].iov_len = (*it)->size() - skip;
      asked += iov[count].iov_len;
      ++count;
    }
    ssize_t n = SendVector(fd_.get(), iov.data(), count);
    if (n < 0) {
      // Not a failure: the rest stays queued for a later call.
      if (errno == EAGAIN || errno == EWOULDBLOCK) break;
      return Status::Error(SyscallErrorText("write", errno));
    }
    size_t done = static_cast<size_t>(n);
    backlog_ -= done;
    // With messages of 10 and 20 bytes and n = 15, the first is popped and sent_ becomes 5.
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
