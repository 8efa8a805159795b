#ifndef CHAT_SERVER_LOOP_PLAIN_TRANSPORT_H_
#define CHAT_SERVER_LOOP_PLAIN_TRANSPORT_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "server/loop/transport.h"

/// Bytes as they are, on a socket it does not own: each read is one
/// system call, and each flush hands the socket several pieces a call,
/// the small ones copied side by side into one.
class PlainTransport : public Transport {
 public:
  explicit PlainTransport(int fd) : fd_(fd) {}

  bool handshaking() const override { return false; }
  Outcome Handshake() override { return kOk; }
  Outcome Read(char* buffer, size_t size, size_t* got) override;
  bool HasPending() const override { return false; }
  Status Flush(OutputQueue* out) override;
  uint32_t Events(uint32_t wanted) const override { return wanted; }
  uint32_t read_wants() const override { return 0; }
  uint32_t write_wants() const override { return 0; }
  const std::string& error() const override { return error_; }

 private:
  /// Whether what has come so far is a TLS client's hello: a user at the
  /// wrong port, whose handshake must reach nobody as lines.
  bool IsTlsHello(const char* data, size_t size);

  int fd_;
  std::string error_;
  bool judged_ = false;  // the first bytes have said what the client is
  std::string first_;    // the first bytes, while too few to tell
};

#endif  // CHAT_SERVER_LOOP_PLAIN_TRANSPORT_H_
