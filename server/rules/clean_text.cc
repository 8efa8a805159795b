#include "server/rules/clean_text.h"

#include "base/utf8.h"

namespace {

bool IsControl(char32_t c) {
  return (c < 0x20 && c != '\t') || (c >= 0x7F && c <= 0x9F);
}

// Characters that change how the text around them is laid out: the
// bidirectional embeddings, overrides and isolates, which can make a
// line read as something else than what was sent, and the line and
// paragraph separators, which some terminals break lines at.
bool Rearranges(char32_t c) {
  return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) ||
         c == 0x2028 || c == 0x2029;
}

}  // namespace

std::string CleanText(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  while (!bytes.empty()) {
    // Printable ASCII, most of any line, goes as it is in one append.
    size_t plain = 0;
    while (plain < bytes.size() &&
           ((bytes[plain] >= 0x20 && bytes[plain] < 0x7F) ||
            bytes[plain] == '\t')) {
      ++plain;
    }
    if (plain > 0) {
      out.append(bytes.substr(0, plain));
      bytes.remove_prefix(plain);
      continue;
    }
    // A malformed sequence's maximal subpart becomes one U+FFFD, as
    // Unicode recommends.
    utf8::Decoded d = utf8::Decode(bytes);
    size_t taken = static_cast<size_t>(d.length);
    std::string_view sequence = bytes.substr(0, taken);
    if (d.kind != utf8::Decoded::kValid || IsControl(d.code_point) ||
        Rearranges(d.code_point)) {
      out.append(utf8::kReplacement);
    } else {
      out.append(sequence);
    }
    bytes.remove_prefix(taken);
  }
  return out;
}
