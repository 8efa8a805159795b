// ParseIntegerLiteral against the reference parser: the same error kind
// for every text, the same value for a literal, and no value written
// otherwise.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/integer_literal.h"
#include "base/quote.h"
#include "fuzz/check.h"
#include "fuzz/reference_literal.h"

namespace {

const char* Name(LiteralError error) {
  switch (error) {
    case LiteralError::kNone:
      return "literal";
    case LiteralError::kSyntax:
      return "syntax error";
    case LiteralError::kRange:
      return "out of range";
  }
  return "?";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  const LiteralMeaning want = ReferenceLiteral(text);

  // Two different starting values, so that a write of either is seen.
  for (int64_t untouched : {int64_t{-4242}, int64_t{4242}}) {
    int64_t value = untouched;
    const LiteralError got = ParseIntegerLiteral(text, &value);
    const int64_t want_value =
        want.error == LiteralError::kNone ? want.value : untouched;
    Check(got == want.error && value == want_value,
          "ParseIntegerLiteral(" + Quote(text) + ") gave " + Name(got) + " " +
              std::to_string(value) + ", expected " + Name(want.error) + " " +
              std::to_string(want_value));
  }
  return 0;
}
