/*
 * Reads, prints and compares IP addresses and networks in one 16-byte form, where IPv4 sits in the
 * last four bytes behind a fixed 12-byte mark. AddressMask::Parse clears the bits past the prefix
 * once, so Matches needs just to mask the candidate the same way and compare. Text turns the
 * prefix back into the IPv4 count where the network lies within IPv4.
 */
#include "server/control/address_mask.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>

namespace {

constexpr uint8_t kV4Mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};

// Keeps the first `bits` bits of `address`, clears the rest.
IpAddress Masked(IpAddress address, int bits) {
  // For bits = 105 (an IPv4 /9), bytes 0 to 12 stay whole, byte 13 has keep = 1 and so the mask
  // 0x80, and bytes 14 and 15 are cleared.
  for (int i = 0; i < 16; ++i) {
    int keep = bits - i * 8;
    if (keep >= 8) continue;
    address.bytes[i] &=
        keep <= 0 ? 0 : static_cast<uint8_t>(0xff << (8 - keep));
  }
  return address;
}

}  // namespace

std::optional<IpAddress> IpAddress::Parse(std::string_view text) {
  char buffer[INET6_ADDRSTRLEN];
  // inet_pton needs a terminated string, which a string_view does not promise; the size check
  // leaves room for the zero byte.
  if (text.empty() || text.size() >= sizeof buffer) return std::nullopt;
  std::memcpy(buffer, text.data(), text.size());
  buffer[text.size()] = '\0';
  IpAddress address;
  in_addr v4;
  if (inet_pton(AF_INET, buffer, &v4) == 1) {
    std::memcpy(address.bytes.data(), kV4Mapped, 12);
    std::memcpy(address.bytes.data() + 12, &v4, 4);
    return address;
  }
  if (inet_pton(AF_INET6, buffer, address.bytes.data()) == 1) return address;
  return std::nullopt;
}

std::optional<IpAddress> IpAddress::FromSocket(const sockaddr* addr,
                                               socklen_t len) {
  IpAddress address;
  // The length is checked as well as the family, so that a short address is not read past its end.
  if (addr->sa_family == AF_INET && len >= sizeof(sockaddr_in)) {
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(addr);
    std::memcpy(address.bytes.data(), kV4Mapped, 12);
    // Both sides are in network byte order, so the bytes are copied as they lie.
    std::memcpy(address.bytes.data() + 12, &v4->sin_addr, 4);
    return address;
  }
  if (addr->sa_family == AF_INET6 && len >= sizeof(sockaddr_in6)) {
    const auto* v6 = reinterpret_cast<const sockaddr_in6*>(addr);
    std::memcpy(address.bytes.data(), &v6->sin6_addr, 16);
    return address;
  }
  return std::nullopt;
}

bool IpAddress::IsV4() const {
  return std::memcmp(bytes.data(), kV4Mapped, 12) == 0;
}

std::string IpAddress::Text() const {
  char buffer[INET6_ADDRSTRLEN];
  if (IsV4()) {
    inet_ntop(AF_INET, bytes.data() + 12, buffer, sizeof buffer);
  } else {
    inet_ntop(AF_INET6, bytes.data(), buffer, sizeof buffer);
  }
  return buffer;
}

std::optional<AddressMask> AddressMask::Parse(std::string_view text,
                                              std::string* error) {
  std::string_view host = text;
  std::optional<int> prefix;
  if (size_t slash = text.find('/'); slash != std::string_view::npos) {
    host = text.substr(0, slash);
    std::string_view digits = text.substr(slash + 1);
    // Three digits at most keep n under 1000, so the sum below cannot overflow.
    if (digits.empty() || digits.size() > 3) {
      *error = "bad prefix length in " + std::string(text);
      return std::nullopt;
    }
    int n = 0;
    for (char c : digits) {
      if (c < '0' || c > '9') {
        *error = "bad prefix length in " + std::string(text);
        return std::nullopt;
      }
      n = n * 10 + (c - '0');
    }
    prefix = n;
  }
  std::optional<IpAddress> address = IpAddress::Parse(host);
  if (!address) {
    *error = "not an IPv4 or IPv6 address: " + std::string(host);
    return std::nullopt;
  }
  // The prefix counts bits of the address as written: "::ffff:a.b.c.d/120"
  // is the same network as "a.b.c.d/24".
  bool written_v4 = host.find(':') == std::string_view::npos;
  int most = written_v4 ? 32 : 128;
  if (prefix && *prefix > most) {
    *error = "prefix length over " + std::to_string(most) + " in " +
             std::string(text);
    return std::nullopt;
  }
  AddressMask mask;
  mask.prefix_ = prefix.value_or(most) + (written_v4 ? 96 : 0);
  mask.network_ = Masked(*address, mask.prefix_);
  return mask;
}

bool AddressMask::Matches(const IpAddress& address) const {
  // An IPv4 mask has a prefix of at least 96, which covers the whole mark, so it matches no
  // address outside mapped IPv4.
  return Masked(address, prefix_) == network_;
}

std::string AddressMask::Text() const {
  std::string text = network_.Text();
  // A prefix under 96 clears part of the mark, so the network prints as IPv6: "::ffff:0:0/95"
  // becomes "::fffe:0:0/95".
  int most = network_.IsV4() && prefix_ >= 96 ? 32 : 128;
  int prefix = most == 32 ? prefix_ - 96 : prefix_;
  if (prefix != most) text += "/" + std::to_string(prefix);
  return text;
}
