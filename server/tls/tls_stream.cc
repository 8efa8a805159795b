#include "server/tls/tls_stream.h"

#include <errno.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/epoll.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>

#include "base/fd_io.h"
#include "base/tls_error.h"
#include "server/loop/socket_io.h"
#include "server/rules/first_bytes.h"

TlsStream::TlsStream(SSL_CTX* ctx, int fd) : ctx_(ctx), fd_(fd) {}

TlsStream::~TlsStream() {
  // One try, never waited for: a peer that reads on learns that nothing
  // was cut short. After a failure OpenSSL allows no such close.
  if (!handshaking_ && !broken_) {
    ERR_clear_error();
    SSL_shutdown(ssl_);
    ERR_clear_error();
  }
  SSL_free(ssl_);
  SSL_CTX_free(ctx_);
}

TlsStream::Outcome TlsStream::Handshake() {
  if (!handshaking_) return kOk;
  if (broken_) return kFailed;
  if (ssl_ == nullptr) {
    Outcome outcome = GatherFirstRecord();
    if (outcome == kOk) outcome = BeginSsl();
    if (outcome != kOk) return outcome;
  }
  for (;;) {
    ERR_clear_error();
    errno = 0;  // read on failure, never reset by OpenSSL
    int result = SSL_accept(ssl_);
    int saved_errno = errno;
    if (on_record_ && BIO_ctrl_pending(SSL_get_rbio(ssl_)) == 0) {
      // Asked before the swap: the answer comes from the memory BIO.
      bool wants_more =
          result <= 0 && SSL_get_error(ssl_, result) == SSL_ERROR_WANT_READ;
      ReadSocketOn();
      // What follows the first record may be on the socket already.
      if (wants_more) continue;
    }
    if (result == 1 && !on_record_) {
      handshaking_ = false;
      handshake_wants_ = 0;
      return kOk;
    }
    if (result == 1) {
      broken_ = true;  // a client cannot finish within its first record
      error_ = "TLS handshake failed: more than a hello in the first record";
      return kFailed;
    }
    errno = saved_errno;
    return Trouble(result, kHandshaking, &handshake_wants_);
  }
}

namespace {

// One try: a client at the wrong door is not waited for.
void TellSpeaksTls(int fd) {
  std::string line = std::string(kSpeaksTlsText) + "\n";
  SendNow(fd, line.data(), line.size());
}

}  // namespace

bool TlsStream::TurnAwaySilent() {
  if (!handshaking_ || ssl_ != nullptr || !first_.bytes().empty() || broken_) {
    return false;
  }
  unsigned char first = 0;
  ssize_t n = PeekByte(fd_, &first);
  if (n != -1 || (errno != EAGAIN && errno != EWOULDBLOCK)) return false;
  TellSpeaksTls(fd_);
  broken_ = true;
  error_ = "TLS handshake failed: not a TLS client: nothing sent";
  return true;
}

TlsStream::Outcome TlsStream::GatherFirstRecord() {
  std::array<char, FirstRecord::kHeader + FirstRecord::kMaxBody> chunk;
  // Never past the record's end: what follows is OpenSSL's to read.
  while (size_t wanted = first_.Wanted()) {
    ssize_t n = ReadSome(fd_, chunk.data(), wanted);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      handshake_wants_ = EPOLLIN;
      return kBlocked;
    }
    broken_ = true;
    if (n < 0) {
      error_ = "TLS handshake failed: " + ErrnoText(errno);
      return kFailed;
    }
    if (n == 0) {
      error_ = "TLS handshake failed: closed by peer";
      return kFailed;
    }
    broken_ = false;
    first_.Take(std::string_view(chunk.data(), static_cast<size_t>(n)));
  }
  switch (first_.state()) {
    case FirstRecord::kWhole:
      return kOk;
    case FirstRecord::kTooLong:
      error_ = "TLS handshake failed: a first record over 16 KiB";
      break;
    default:
      // A plain client, a web browser, a port scanner: each would wait
      // in vain for a TLS record to be complete, and an alert would mean
      // nothing to them; a line of text might.
      TellSpeaksTls(fd_);
      error_ = "TLS handshake failed: not a TLS client";
      break;
  }
  broken_ = true;
  return kFailed;
}

TlsStream::Outcome TlsStream::BeginSsl() {
  ERR_clear_error();
  ssl_ = SSL_new(ctx_);
  SSL_CTX_free(ctx_);  // the SSL holds a reference of its own
  ctx_ = nullptr;
  const std::string& record = first_.bytes();
  // Read in place: the bytes stay the record's until OpenSSL has them.
  BIO* memory =
      ssl_ == nullptr
          ? nullptr
          : BIO_new_mem_buf(record.data(), static_cast<int>(record.size()));
  if (memory == nullptr || SSL_set_fd(ssl_, fd_) != 1) {
    BIO_free(memory);
    broken_ = true;
    error_ = "TLS handshake failed: " + TakeTlsError("out of memory");
    return kFailed;
  }
  // Its end means "wait for more", not the end of the stream.
  BIO_set_mem_eof_return(memory, -1);
  SSL_set0_rbio(ssl_, memory);
  SSL_set_accept_state(ssl_);
  on_record_ = true;
  return kOk;
}

void TlsStream::ReadSocketOn() {
  BIO* socket = SSL_get_wbio(ssl_);
  BIO_up_ref(socket);
  SSL_set0_rbio(ssl_, socket);  // frees the memory BIO
  on_record_ = false;
  first_.Release();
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
