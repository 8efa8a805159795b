/*
 * Turns any bytes into a double-quoted string with escapes for what cannot be shown. Quote walks
 * the text one decoded UTF-8 sequence at a time, copies printable characters and escapes the rest
 * by a short form or through AppendHex. Printability is a binary search, so the range table must
 * stay sorted and free of overlaps.
 */
#include "base/quote.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

#include "base/utf8.h"

namespace {

// Both ends are inclusive.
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
  // A `c` in a gap finds the range after the gap, whose `first` is larger.
  return it != std::end(kPrintable) && it->first <= c;
}

// Keeps leading zeros: 0x85 with 4 digits is shifted by 12, 8, 4 and 0 and gives 0085.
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
    utf8::Decoded d = utf8::Decode(text);
    if (d.kind != utf8::Decoded::kValid) {
      // Each byte of a malformed or cut-off sequence is shown on its own.
      AppendHex(&out, 'x', static_cast<unsigned char>(text[0]), 2);
      // One byte goes even if `d.length` is larger; leftover continuation bytes then come back as
      // invalid one by one.
      text.remove_prefix(1);
      continue;
    }
    const char32_t c = d.code_point;
    const size_t length = static_cast<size_t>(d.length);
    // Both are printable, so this test has to come before IsPrintable.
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
