// Splits the literal into sign, base and body first and judges the body
// as a whole, where ParseIntegerLiteral walks it character by character.

#include "fuzz/reference_literal.h"

#include <cstdint>
#include <string_view>

namespace {

__extension__ typedef unsigned __int128 Wide;

// The digits of each base, lower case; upper case letters count as well.
constexpr std::string_view kAllDigits = "0123456789abcdef";

// The value of digit `c` in `base`, or -1.
int DigitIn(char c, int base) {
  if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
  size_t at = kAllDigits.substr(0, base).find(c);
  return at == std::string_view::npos ? -1 : static_cast<int>(at);
}

}  // namespace

LiteralMeaning ReferenceLiteral(std::string_view text) {
  LiteralMeaning syntax;  // kSyntax
  bool negative = false;
  if (text.starts_with('-') || text.starts_with('+')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }

  int base = 10;
  std::string_view body = text;
  if (text.size() >= 2 && text[0] == '0') {
    switch (text[1]) {
      case 'b':
      case 'B':
        base = 2;
        break;
      case 'o':
      case 'O':
        base = 8;
        break;
      case 'x':
      case 'X':
        base = 16;
        break;
    }
  }
  if (base != 10) {
    // The prefix may be followed by one underscore before the digits.
    body.remove_prefix(2);
    if (body.starts_with('_')) body.remove_prefix(1);
  } else if (text.starts_with('0')) {
    base = 8;  // a bare leading 0 is an octal digit itself
  }

  // Groups of digits joined by single underscores.
  if (body.empty() || body.starts_with('_') || body.ends_with('_') ||
      body.find("__") != std::string_view::npos) {
    return syntax;
  }
  const Wide kCap = Wide{1} << 64;  // anything beyond is out of range anyway
  Wide magnitude = 0;
  for (char c : body) {
    if (c == '_') continue;
    int digit = DigitIn(c, base);
    if (digit < 0) return syntax;
    magnitude = magnitude * base + digit;
    if (magnitude > kCap) magnitude = kCap;
  }

  const Wide kLimit = (Wide{1} << 63) - (negative ? 0 : 1);
  if (magnitude > kLimit) return {LiteralError::kRange, 0};
  // Two's complement: the negation of 2^63 is INT64_MIN itself.
  uint64_t bits = static_cast<uint64_t>(magnitude);
  if (negative) bits = ~bits + 1;
  return {LiteralError::kNone, static_cast<int64_t>(bits)};
}
