#include "base/integer_literal.h"

#include <cstdint>
#include <limits>

namespace {

// The value of `c` as a digit (0-9, then a-z or A-Z for 10-35), or 36 for
// anything else, which no base accepts.
int DigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  return 36;
}

}  // namespace

LiteralError ParseIntegerLiteral(std::string_view text, int64_t* value) {
  if (text.empty()) return LiteralError::kSyntax;
  bool negative = false;
  if (text[0] == '+' || text[0] == '-') {
    negative = text[0] == '-';
    text.remove_prefix(1);
    if (text.empty()) return LiteralError::kSyntax;
  }

  // What stands before the next character decides whether "_" may follow:
  // a digit or a 0b/0o/0x prefix allows it, the start of the number and
  // another "_" do not.
  enum { kStart, kAfterPrefix, kAfterDigit, kAfterUnderscore } before = kStart;
  uint64_t base = 10;
  if (text[0] == '0') {
    char letter = text.size() > 2 ? text[1] : '\0';
    if (letter == 'b' || letter == 'B') base = 2;
    if (letter == 'o' || letter == 'O') base = 8;
    if (letter == 'x' || letter == 'X') base = 16;
    if (base != 10) {
      text.remove_prefix(2);
      before = kAfterPrefix;
    } else {
      // A bare leading 0 means octal and is itself a digit, so "0_17"
      // and "0" alone are literals.
      base = 8;
      text.remove_prefix(1);
      before = kAfterDigit;
    }
  }

  // Accumulate without wrapping: once the magnitude passes 2^64-1 only the
  // flag matters, and the syntax is still checked to the end.
  uint64_t magnitude = 0;
  bool overflow = false;
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  for (char c : text) {
    if (c == '_') {
      if (before != kAfterDigit && before != kAfterPrefix) {
        return LiteralError::kSyntax;
      }
      before = kAfterUnderscore;
      continue;
    }
    uint64_t digit = static_cast<uint64_t>(DigitValue(c));
    if (digit >= base) return LiteralError::kSyntax;
    before = kAfterDigit;
    if (overflow) continue;
    if (magnitude > (kMax - digit) / base) {
      overflow = true;
    } else {
      magnitude = magnitude * base + digit;
    }
  }
  if (before == kAfterUnderscore) return LiteralError::kSyntax;

  constexpr uint64_t kMaxPositive =
      static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  if (overflow || magnitude > kMaxPositive + (negative ? 1 : 0)) {
    return LiteralError::kRange;
  }
  if (!negative) {
    *value = static_cast<int64_t>(magnitude);
  } else if (magnitude == kMaxPositive + 1) {
    *value = std::numeric_limits<int64_t>::min();
  } else {
    *value = -static_cast<int64_t>(magnitude);
  }
  return LiteralError::kNone;
}
