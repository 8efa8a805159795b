#ifndef CHAT_SERVER_RULES_FIRST_RECORD_H_
#define CHAT_SERVER_RULES_FIRST_RECORD_H_

#include <cstddef>
#include <string>
#include <string_view>

/// A TLS client's first record, gathered before anything of TLS is made
/// for it: a half-open handshake then costs what it has sent, not the
/// tens of KiB of OpenSSL's state. It takes no byte past the record's
/// end, which stays on the socket for the handshake to read. Pure: the
/// bytes come in.
class FirstRecord {
 public:
  enum State {
    kPartial,  ///< more of the record to come
    kWhole,    ///< bytes() holds the whole record, header and all
    kNotTls,   ///< not a TLS handshake record (see KindOfFirstBytes)
    kTooLong,  ///< a handshake record longer than a hello may be
  };

  /// The most a first record may carry, as TLS allows in plaintext.
  static constexpr size_t kMaxBody = 1 << 14;
  static constexpr size_t kHeader = 5;

  /// How many bytes to read next: what is left of the header, then what
  /// is left of the record; 0 once it is whole or refused.
  size_t Wanted() const;
  /// Takes bytes read, no more than Wanted(), and says where that leaves
  /// the record.
  State Take(std::string_view bytes);
  State state() const { return state_; }
  /// What has been taken so far.
  const std::string& bytes() const { return bytes_; }
  /// Gives the bytes' memory back once OpenSSL has them.
  void Release() { std::string().swap(bytes_); }

 private:
  size_t total_ = 0;  // the record's size with its header, once known
  State state_ = kPartial;
  std::string bytes_;
};

#endif  // CHAT_SERVER_RULES_FIRST_RECORD_H_
