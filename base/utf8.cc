/*
 * Decodes, encodes and classifies single code points, keeping no state between calls. Decode gets
 * the length from the lead byte, then passes each further byte through Fits before adding its six
 * bits, so it stops at the first byte that cannot belong. Append goes the other way.
 */
#include "base/utf8.h"

namespace utf8 {

int SequenceLength(unsigned char lead) {
  if (lead < 0x80) return 1;
  // C0 and C1 could only encode values below U+0080, which take one byte.
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

bool Fits(unsigned char lead, int i, unsigned char b) {
  unsigned char low = 0x80, high = 0xBF;
  if (i == 1) {
    if (lead == 0xE0) low = 0xA0;   // overlong below U+0800
    if (lead == 0xED) high = 0x9F;  // surrogates
    if (lead == 0xF0) low = 0x90;   // overlong below U+10000
    if (lead == 0xF4) high = 0x8F;  // above U+10FFFF
  }
  return b >= low && b <= high;
}

Decoded Decode(std::string_view text) {
  auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  const int length = SequenceLength(lead);
  if (length == 0) return {Decoded::kInvalid, 0, 1};
  if (length == 1) return {Decoded::kValid, lead, 1};
  // Keeps the lead's payload bits: for length 3 the mask is 0x7F >> 3 = 0x0F, so E4 gives 4.
  char32_t c = lead & (0x7F >> length);
  for (int i = 1; i < length; ++i) {
    // Reached only when the bytes so far fit, so kIncomplete means a good beginning.
    if (static_cast<size_t>(i) == text.size()) {
      return {Decoded::kIncomplete, 0, i};
    }
    if (!Fits(lead, i, byte(i))) return {Decoded::kInvalid, 0, i};
    c = (c << 6) | (byte(i) & 0x3F);
  }
  return {Decoded::kValid, c, length};
}

void Append(std::string* out, char32_t c) {
  if (c < 0x80) {
    out->push_back(static_cast<char>(c));
    return;
  }
  char buf[4];
  int n;
  if (c < 0x800) {
    buf[0] = static_cast<char>(0xC0 | (c >> 6));
    n = 2;
  } else if (c < 0x10000) {
    buf[0] = static_cast<char>(0xE0 | (c >> 12));
    n = 3;
  } else {
    buf[0] = static_cast<char>(0xF0 | (c >> 18));
    n = 4;
  }
  for (int i = 1; i < n; ++i) {
    // With n = 3 the shifts are 6 and 0: U+20AC becomes E2 82 AC.
    buf[i] = static_cast<char>(0x80 | ((c >> (6 * (n - 1 - i))) & 0x3F));
  }
  out->append(buf, n);
}

bool IsBlank(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 ||
         c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 ||
         c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

}  // namespace utf8
