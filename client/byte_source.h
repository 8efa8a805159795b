#ifndef CHAT_CLIENT_BYTE_SOURCE_H_
#define CHAT_CLIENT_BYTE_SOURCE_H_

/// Where word input takes its bytes from, one byte at a time.
class ByteSource {
 public:
  virtual ~ByteSource() = default;

  /// Takes the next byte into `*byte`: 1, or 0 at the end of the input,
  /// or -1 when the source failed (errno tells why).
  virtual int TakeByte(unsigned char* byte) = 0;
};

/// A descriptor read by one system call per byte, never ahead, so that
/// every byte not taken stays in it for the next reader or the next
/// process that shares it.
class DescriptorSource final : public ByteSource {
 public:
  explicit DescriptorSource(int fd) : fd_(fd) {}

  int TakeByte(unsigned char* byte) override;

 private:
  const int fd_;
};

#endif  // CHAT_CLIENT_BYTE_SOURCE_H_
