#include "base/quote.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

namespace {

struct CodePointRange {
  char32_t first;
  char32_t last;
};

// Letters, marks, numbers, punctuation, symbols and the ASCII space.
constexpr CodePointRange kPrintable[] = {
#include "base/unicode_print_table.inc"
};

bool IsPrintable(char32_t c) {
  // The first range that ends at or after `c` is the only one that can
  // hold it.
  const CodePointRange* it = std::lower_bound(
      std::begin(kPrintable), std::end(kPrintable), c,
      [](const CodePointRange& r, char32_t v) { return r.last < v; });
  return it != std::end(kPrintable) && it->first <= c;
}

// Decodes one well-formed UTF-8 sequence at the start of `text` (not
// empty) into `*c` and returns its length, or returns 0 if the first byte
// does not begin one: overlong forms, surrogates, values past U+10FFFF and
// cut-off sequences are all rejected.
size_t DecodeUtf8(std::string_view text, char32_t* c) {
  auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char b0 = byte(0);
  if (b0 < 0x80) {
    *c = b0;
    return 1;
  }
  size_t length;
  char32_t value;
  // The allowed range of the second byte narrows for the leads that could
  // otherwise start an overlong form, a surrogate or too big a value.
  unsigned char low = 0x80, high = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    length = 2;
    value = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    length = 3;
    value = b0 & 0x0F;
    if (b0 == 0xE0) low = 0xA0;
    if (b0 == 0xED) high = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    length = 4;
    value = b0 & 0x07;
    if (b0 == 0xF0) low = 0x90;
    if (b0 == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (text.size() < length) return 0;
  for (size_t i = 1; i < length; ++i) {
    unsigned char b = byte(i);
    if (b < (i == 1 ? low : 0x80) || b > (i == 1 ? high : 0xBF)) return 0;
    value = (value << 6) | (b & 0x3F);
  }
  *c = value;
  return length;
}

void AppendHex(std::string* out, char prefix, uint32_t value, int digits) {
  static constexpr char kHex[] = "0123456789abcdef";
  out->push_back('\\');
  out->push_back(prefix);
  for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) {
    out->push_back(kHex[(value >> shift) & 0xF]);
  }
}

}  // namespace

std::string Quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  while (!text.empty()) {
    char32_t c;
    size_t length = DecodeUtf8(text, &c);
    if (length == 0) {
      AppendHex(&out, 'x', static_cast<unsigned char>(text[0]), 2);
      text.remove_prefix(1);
      continue;
    }
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(c));
    } else if (IsPrintable(c)) {
      out.append(text.substr(0, length));
    } else {
      switch (c) {
        case '\a':
          out += "\\a";
          break;
        case '\b':
          out += "\\b";
          break;
        case '\f':
          out += "\\f";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        case '\v':
          out += "\\v";
          break;
        default:
          if (c < 0x20 || c == 0x7F) {
            AppendHex(&out, 'x', c, 2);
          } else if (c < 0x10000) {
            AppendHex(&out, 'u', c, 4);
          } else {
            AppendHex(&out, 'U', c, 8);
          }
      }
    }
    text.remove_prefix(length);
  }
  out.push_back('"');
  return out;
}
