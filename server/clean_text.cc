#include "server/clean_text.h"

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

bool IsContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// The length of the valid UTF-8 sequence at the start of `s`, or, when it
// is not valid, the negated length of its maximal invalid subpart (at
// least one byte), as Unicode recommends for U+FFFD substitution.
int SequenceLength(std::string_view s) {
  auto c = static_cast<unsigned char>(s[0]);
  if (c < 0x80) return 1;
  int length;
  unsigned char low = 0x80, high = 0xBF;  // bounds for the second byte
  if (c >= 0xC2 && c <= 0xDF) {
    length = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    length = 3;
    if (c == 0xE0) low = 0xA0;   // no overlong forms
    if (c == 0xED) high = 0x9F;  // no surrogates
  } else if (c >= 0xF0 && c <= 0xF4) {
    length = 4;
    if (c == 0xF0) low = 0x90;   // no overlong forms
    if (c == 0xF4) high = 0x8F;  // nothing above U+10FFFF
  } else {
    return -1;
  }
  for (int i = 1; i < length; ++i) {
    if (static_cast<size_t>(i) >= s.size()) return -i;
    auto next = static_cast<unsigned char>(s[i]);
    bool fits = i == 1 ? next >= low && next <= high : IsContinuation(next);
    if (!fits) return -i;
  }
  return length;
}

bool IsControl(std::string_view sequence) {
  auto c = static_cast<unsigned char>(sequence[0]);
  if (sequence.size() == 1) return (c < 0x20 && c != '\t') || c == 0x7F;
  // U+0080..U+009F are C2 80..C2 9F.
  return c == 0xC2 && static_cast<unsigned char>(sequence[1]) < 0xA0;
}

}  // namespace

std::string CleanText(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  while (!bytes.empty()) {
    int length = SequenceLength(bytes);
    size_t taken = static_cast<size_t>(length < 0 ? -length : length);
    std::string_view sequence = bytes.substr(0, taken);
    if (length < 0 || IsControl(sequence)) {
      out.append(kReplacement);
    } else {
      out.append(sequence);
    }
    bytes.remove_prefix(taken);
  }
  return out;
}
