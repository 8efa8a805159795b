#ifndef CHAT_SERVER_CONTROL_ADDRESS_MASK_H_
#define CHAT_SERVER_CONTROL_ADDRESS_MASK_H_

#include <sys/socket.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

/// An IPv4 or IPv6 address, held as IPv6: IPv4 as ::ffff:a.b.c.d, so that
/// an IPv4 peer on a dual-stack socket is the same address as on an IPv4
/// one.
struct IpAddress {
  std::array<uint8_t, 16> bytes{};

  /// "192.0.2.7" or "2001:db8::7"; nothing for anything else.
  static std::optional<IpAddress> Parse(std::string_view text);
  /// The address of an AF_INET or AF_INET6 socket address.
  static std::optional<IpAddress> FromSocket(const sockaddr* addr,
                                             socklen_t len);
  bool IsV4() const;
  /// Canonical text: dotted IPv4, or RFC 5952 IPv6.
  std::string Text() const;
  bool operator==(const IpAddress&) const = default;
};

/// Addresses that share their first bits with a network: what a ban
/// names ("198.51.100.0/24", "2001:db8::/32", one address alone). Pure.
class AddressMask {
 public:
  /// ADDRESS or ADDRESS/PREFIX (0 to 32 for IPv4, 0 to 128 for IPv6).
  /// Bits past the prefix are dropped: "192.0.2.7/24" is 192.0.2.0/24.
  /// On failure, `*error` says what is wrong.
  static std::optional<AddressMask> Parse(std::string_view text,
                                          std::string* error);
  bool Matches(const IpAddress& address) const;
  /// Canonical text, the prefix left out for a single address:
  /// "192.0.2.0/24", "2001:db8::/32", "192.0.2.7".
  std::string Text() const;
  bool operator==(const AddressMask&) const = default;

 private:
  IpAddress network_;
  int prefix_ = 128;  // over the IPv6 form: an IPv4 /24 is 96 + 24
};

#endif  // CHAT_SERVER_CONTROL_ADDRESS_MASK_H_
