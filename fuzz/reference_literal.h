#ifndef CHAT_FUZZ_REFERENCE_LITERAL_H_
#define CHAT_FUZZ_REFERENCE_LITERAL_H_

#include <cstdint>
#include <string_view>

#include "base/integer_literal.h"

/// What an integer literal means, worked out in a way of its own so that
/// ParseIntegerLiteral can be compared with it.
struct LiteralMeaning {
  LiteralError error = LiteralError::kSyntax;
  int64_t value = 0;  ///< for kNone
};

/// The meaning of `text` by the integer literal rules: sign, prefix,
/// digits in groups joined by single underscores, signed 64-bit range.
LiteralMeaning ReferenceLiteral(std::string_view text);

#endif  // CHAT_FUZZ_REFERENCE_LITERAL_H_
