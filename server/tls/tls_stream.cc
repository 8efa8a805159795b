#include "server/tls/tls_stream.h"

#include <errno.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/epoll.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>

#include "base/tls_error.h"
#include "server/loop/socket_io.h"
#include "server/rules/first_bytes.h"

TlsStream::TlsStream(SSL* ssl) : ssl_(ssl) {}

TlsStream::~TlsStream() {
  // One try, never waited for: a peer that reads on learns that nothing
  // was cut short. After a failure OpenSSL allows no such close.
  if (!handshaking_ && !broken_) {
    ERR_clear_error();
    SSL_shutdown(ssl_);
    ERR_clear_error();
  }
  SSL_free(ssl_);
}

TlsStream::Outcome TlsStream::Handshake() {
  if (!handshaking_) return kOk;
  if (broken_) return kFailed;
  if (!began_) {
    Outcome outcome = CheckFirstByte();
    if (outcome != kOk) return outcome;
    began_ = true;
  }
  ERR_clear_error();
  errno = 0;  // read on failure, never reset by OpenSSL
  int result = SSL_accept(ssl_);
  if (result == 1) {
    handshaking_ = false;
    handshake_wants_ = 0;
    return kOk;
  }
  return Trouble(result, kHandshaking, &handshake_wants_);
}

namespace {

// One try: a client at the wrong door is not waited for.
void TellSpeaksTls(int fd) {
  std::string line = std::string(kSpeaksTlsText) + "\n";
  SendNow(fd, line.data(), line.size());
}

}  // namespace

bool TlsStream::TurnAwaySilent() {
  if (!handshaking_ || began_ || broken_) return false;
  unsigned char first = 0;
  ssize_t n = PeekByte(SSL_get_fd(ssl_), &first);
  if (n != -1 || (errno != EAGAIN && errno != EWOULDBLOCK)) return false;
  TellSpeaksTls(SSL_get_fd(ssl_));
  broken_ = true;
  error_ = "TLS handshake failed: not a TLS client: nothing sent";
  return true;
}

TlsStream::Outcome TlsStream::CheckFirstByte() {
  unsigned char first = 0;
  ssize_t n = PeekByte(SSL_get_fd(ssl_), &first);
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
    handshake_wants_ = EPOLLIN;
    return kBlocked;
  }
  broken_ = true;
  if (n < 0) {
    error_ = "TLS handshake failed: " + ErrnoText(errno);
  } else if (n == 0) {
    error_ = "TLS handshake failed: closed by peer";
  } else if (first != kHandshakeRecord) {
    // A plain client, a web browser, a port scanner: each would wait in
    // vain for a TLS record to be complete, and an alert would mean
    // nothing to them; a line of text might.
    TellSpeaksTls(SSL_get_fd(ssl_));
    error_ = "TLS handshake failed: not a TLS client";
  } else {
    broken_ = false;
    return kOk;
  }
  return kFailed;
}

TlsStream::Outcome TlsStream::Read(char* buffer, size_t size, size_t* got) {
  *got = 0;
  if (ended_) return kEnded;
  if (broken_) return kFailed;
  read_wants_ = 0;
  // One call gives at most one record: go on while the buffer has room.
  while (*got < size) {
    ERR_clear_error();
    errno = 0;
    int n = SSL_read(ssl_, buffer + *got,
                     static_cast<int>(std::min<size_t>(size - *got, INT_MAX)));
    if (n > 0) {
      *got += static_cast<size_t>(n);
      continue;
    }
    uint32_t wants = 0;
    Outcome outcome = Trouble(n, kReading, &wants);
    if (outcome == kBlocked) read_wants_ = wants;
    // What was read first counts; an end or a failure stays, and the
    // next call reports it.
    if (*got > 0) return kOk;
    return outcome;
  }
  return kOk;
}

uint32_t TlsStream::Events(uint32_t wanted) const {
  if (handshaking_) return handshake_wants_ != 0 ? handshake_wants_ : EPOLLIN;
  if ((wanted & EPOLLIN) && read_wants_ == EPOLLOUT) wanted |= EPOLLOUT;
  if ((wanted & EPOLLOUT) && write_wants_ == EPOLLIN) wanted |= EPOLLIN;
  return wanted;
}

bool TlsStream::HasPending() const {
  return !broken_ && !handshaking_ && SSL_has_pending(ssl_) == 1;
}

Status TlsStream::Flush(OutputQueue* out) {
  if (handshaking_) return Status();  // nothing may go before the keys
  if (broken_) return Status::Error(error_);
  std::array<char, kRecord> gathered;
  for (;;) {
    // A write the socket refused goes again, byte for byte; otherwise
    // as many queued pieces as fill one record are gathered.
    const char* data = record_.data();
    size_t size = record_.size();
    if (size == 0) {
      for (size_t i = 0; i < out->size() && size < gathered.size(); ++i) {
        const OutputPiece& piece = (*out)[i];
        size_t take = std::min(piece.size, gathered.size() - size);
        std::memcpy(gathered.data() + size, piece.data(), take);
        size += take;
      }
      // Gone from the queue once in the record: a refused write goes
      // again from the record's own copy.
      out->Consume(size);
      if (size == 0) return Status();
      data = gathered.data();
    }
    ERR_clear_error();
    errno = 0;
    int n = SSL_write(ssl_, data, static_cast<int>(size));
    if (n > 0) {
      // Without partial writes a success is the whole record.
      if (!record_.empty()) record_ = std::string();  // gives back memory
      write_wants_ = 0;
      continue;
    }
    Outcome outcome = Trouble(n, kWriting, &write_wants_);
    if (outcome != kBlocked) return Status::Error(error_);
    if (record_.empty()) record_.assign(data, size);
    return Status();
  }
}

TlsStream::Outcome TlsStream::Trouble(int result, Call call, uint32_t* wants) {
  const std::string what = call == kHandshaking ? "TLS handshake"
                           : call == kReading   ? "TLS read"
                                                : "TLS write";
  int saved_errno = errno;
  int error = SSL_get_error(ssl_, result);
  switch (error) {
    case SSL_ERROR_WANT_READ:
      *wants = EPOLLIN;
      return kBlocked;
    case SSL_ERROR_WANT_WRITE:
      *wants = EPOLLOUT;
      return kBlocked;
    case SSL_ERROR_ZERO_RETURN:
      // The peer's orderly close, or its end of stream without one.
      if (call == kReading) return kEnded;
      broken_ = true;
      error_ = what + " failed: closed by peer";
      return kFailed;
    case SSL_ERROR_SYSCALL:
      broken_ = true;
      if (ERR_peek_error() == 0 && saved_errno == 0) {
        if (call == kReading) {
          ended_ = true;  // an end without the orderly close
          return kEnded;
        }
        error_ = what + " failed: closed by peer";
      } else if (ERR_peek_error() == 0) {
        error_ = what + " failed: " + ErrnoText(saved_errno);
      } else {
        error_ = what + " failed: " + TakeTlsError();
      }
      ERR_clear_error();
      return kFailed;
    default:
      broken_ = true;
      error_ =
          what + " failed: " + TakeTlsError("error " + std::to_string(error));
      return kFailed;
  }
}
