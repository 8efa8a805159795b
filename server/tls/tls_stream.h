#ifndef CHAT_SERVER_TLS_TLS_STREAM_H_
#define CHAT_SERVER_TLS_TLS_STREAM_H_

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>

#include "base/status.h"
#include "server/loop/transport.h"
#include "server/rules/first_record.h"
#include "server/rules/outgoing.h"

typedef struct ssl_st SSL;
typedef struct ssl_ctx_st SSL_CTX;

/// One connection's TLS on a non-blocking socket it does not own: the
/// server's side of the handshake, reading into the caller's buffer and
/// writing queued messages. OpenSSL's state for it is made only once
/// the client's first record is whole (see FirstRecord): until then it
/// costs little more than what the client sent.
class TlsStream : public Transport {
 public:
  /// Takes a reference to `ctx`, which the handshake will be made with,
  /// for the socket `fd`.
  TlsStream(SSL_CTX* ctx, int fd);
  /// Sends the peer an orderly close where the connection allows one.
  ~TlsStream() override;
  TlsStream(const TlsStream&) = delete;
  TlsStream& operator=(const TlsStream&) = delete;

  bool handshaking() const override { return handshaking_; }
  /// Goes on with the handshake.
  Outcome Handshake() override;
  /// A plain client waits for its user to type; a TLS client speaks
  /// first.
  bool TurnAwaySilent() override;

  /// Reads into `buffer`, which it fills as far as the bytes received
  /// go, and sets `*got`: kOk with `*got` > 0, or kBlocked, kEnded or
  /// kFailed with nothing read.
  Outcome Read(char* buffer, size_t size, size_t* got) override;
  /// Whether bytes already taken from the socket wait inside OpenSSL
  /// for the next Read(): epoll will not tell of those.
  bool HasPending() const override;

  /// Sends what the socket takes of `out`, a record of up to 16 KiB per
  /// write gathered from as many pieces as fill it, and consumes from
  /// `out` what it has taken. A write the socket refused is retried on
  /// the next call with the same bytes, which is why some may be held
  /// here (unsent()). Nothing is taken during the handshake.
  Status Flush(OutputQueue* out) override;
  size_t unsent() const override { return record_.size(); }
  /// Bytes taken from the queue and not yet sent.
  size_t held() const { return record_.size(); }

  /// The epoll events to watch when the connection wants `wanted` for
  /// its lines: during the handshake, what the handshake waits for; then
  /// `wanted`, and the other way too while a read or a write needs it.
  uint32_t Events(uint32_t wanted) const override;

  /// The epoll events the last blocked handshake, read or write waits
  /// for: EPOLLIN or EPOLLOUT (OpenSSL may need either for any of them).
  uint32_t handshake_wants() const { return handshake_wants_; }
  uint32_t read_wants() const override { return read_wants_; }
  uint32_t write_wants() const override { return write_wants_; }

  /// Why the connection failed.
  const std::string& error() const override { return error_; }

  /// The most plaintext in one record.
  static constexpr size_t kRecord = 16 * 1024;

 private:
  enum Call { kHandshaking, kReading, kWriting };
  /// Sorts out a `call` that returned `result` <= 0: kBlocked with
  /// `*wants` set, kEnded (reads only), or kFailed with error_ set.
  Outcome Trouble(int result, Call call, uint32_t* wants);
  /// Reads the client's first record as far as the socket has it: kOk
  /// once it is whole. A client at the wrong door is told so.
  Outcome GatherFirstRecord();
  /// Makes OpenSSL's state and hands it the first record.
  Outcome BeginSsl();
  /// Once OpenSSL has taken the first record, it reads the socket.
  void ReadSocketOn();

  SSL_CTX* ctx_;  // until the SSL is made
  int fd_;
  SSL* ssl_ = nullptr;
  FirstRecord first_;
  bool on_record_ = false;  // OpenSSL reads the first record from memory
  bool handshaking_ = true;
  bool broken_ = false;  // OpenSSL forbids an orderly close after this
  bool ended_ = false;   // the peer's stream ended without one
  uint32_t handshake_wants_ = 0;
  uint32_t read_wants_ = 0;
  uint32_t write_wants_ = 0;
  std::string record_;  // the plaintext of the write under way
  std::string error_;
};

#endif  // CHAT_SERVER_TLS_TLS_STREAM_H_
