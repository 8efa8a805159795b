#ifndef CHAT_BASE_INTEGER_LITERAL_H_
#define CHAT_BASE_INTEGER_LITERAL_H_

#include <cstdint>
#include <string_view>

enum class LiteralError {
  kNone,    ///< converted
  kSyntax,  ///< not an integer literal
  kRange,   ///< a literal outside the signed 64-bit range
};

/// Converts an integer literal to a signed 64-bit value: an optional sign,
/// then decimal digits, or 0x/0o/0b (either case) and digits of that base,
/// or a bare leading 0 for octal; a single "_" may stand between two
/// digits or between a prefix and a digit. `*value` is written only on
/// success. Shared by the port option and the menu's number input.
LiteralError ParseIntegerLiteral(std::string_view text, int64_t* value);

#endif  // CHAT_BASE_INTEGER_LITERAL_H_
