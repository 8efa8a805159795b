#include "server/rules/first_bytes.h"

#include <cstdint>

namespace {

constexpr uint8_t kHandshake = 22;
// The largest record TLS allows, compressed or protected (RFC 8446 5.2).
constexpr unsigned kMaxRecord = (1u << 14) + 2048;

}  // namespace

FirstBytes KindOfFirstBytes(std::string_view first) {
  auto byte = [&](size_t i) { return static_cast<uint8_t>(first[i]); };
  if (first.size() >= 1 && byte(0) != kHandshake) return FirstBytes::kNotTls;
  // SSL 3.0 to TLS 1.3: 1.3 still writes 3.1 here, later versions may not.
  if (first.size() >= 2 && byte(1) != 3) return FirstBytes::kNotTls;
  if (first.size() >= 3 && byte(2) > 4) return FirstBytes::kNotTls;
  if (first.size() < 5) return FirstBytes::kTooFew;
  unsigned length = byte(3) << 8 | byte(4);
  if (length == 0 || length > kMaxRecord) return FirstBytes::kNotTls;
  return FirstBytes::kTlsRecord;
}
