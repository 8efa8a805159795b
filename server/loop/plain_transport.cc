#include "server/loop/plain_transport.h"

#include <errno.h>
#include <sys/uio.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "base/fd_io.h"
#include "server/loop/socket_io.h"
#include "server/rules/first_bytes.h"

namespace {

// Pieces handed to one system call: enough that a burst of lines goes in
// one write, few enough for the stack.
constexpr size_t kBatch = 64;
// Small messages are copied side by side into one piece: the kernel's
// cost per piece is far above that of copying a short line.
constexpr size_t kSmall = 256;
constexpr size_t kScratch = 16 * 1024;

}  // namespace

Transport::Outcome PlainTransport::Read(char* buffer, size_t size,
                                        size_t* got) {
  *got = 0;
  ssize_t n = ReadSome(fd_, buffer, size);
  if (n > 0) {
    if (!judged_ && IsTlsHello(buffer, static_cast<size_t>(n))) {
      error_ = "TLS on a plain port: a TLS handshake record came first";
      return kFailed;
    }
    *got = static_cast<size_t>(n);
    return kOk;
  }
  if (n == 0) return kEnded;
  if (errno == EAGAIN || errno == EWOULDBLOCK) return kBlocked;
  error_ = ErrnoText(errno);
  return kFailed;
}

bool PlainTransport::IsTlsHello(const char* data, size_t size) {
  // Five bytes tell; fewer that fit a record header so far are kept
  // (they hold no line feed, so no line of them reaches anybody meanwhile).
  first_.append(data, std::min(size, size_t{5} - first_.size()));
  FirstBytes kind = KindOfFirstBytes(first_);
  if (kind == FirstBytes::kTooFew) return false;
  judged_ = true;
  first_ = std::string();
  return kind == FirstBytes::kTlsRecord;
}

Status PlainTransport::Flush(OutputQueue* queue) {
  // Worked on in locals: the loop below is the server's hottest.
  OutputQueue& out = *queue;
  Status status;
  std::array<char, kScratch> scratch;
  while (!out.empty()) {
    std::array<iovec, kBatch> iov;
    size_t count = 0, asked = 0, copied = 0;
    bool in_scratch = false;  // whether iov[count - 1] is in the scratch
    for (size_t i = 0; i < out.size(); ++i) {
      const char* data = out[i].data();
      size_t size = out[i].size;
      // A piece alone goes as it is: a copy would gather nothing.
      if (size <= kSmall && out.size() > 1 &&
          copied + size <= scratch.size()) {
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
    ssize_t n = SendVector(fd_, iov.data(), count);
    if (n < 0) {
      if (errno != EAGAIN && errno != EWOULDBLOCK) {
        status = Status::Error(SyscallErrorText("write", errno));
      }
      break;
    }
    out.Consume(static_cast<size_t>(n));
    if (static_cast<size_t>(n) < asked) break;  // the socket is full
  }
  return status;
}
