#include "server/clean_text.h"

#include "base/utf8.h"

namespace {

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
    // A malformed sequence's maximal subpart becomes one U+FFFD, as
    // Unicode recommends.
    utf8::Decoded d = utf8::Decode(bytes);
    size_t taken = static_cast<size_t>(d.length);
    std::string_view sequence = bytes.substr(0, taken);
    if (d.kind != utf8::Decoded::kValid || IsControl(sequence)) {
      out.append(utf8::kReplacement);
    } else {
      out.append(sequence);
    }
    bytes.remove_prefix(taken);
  }
  return out;
}
