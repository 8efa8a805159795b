#include "client/display_filter.h"

#include "base/utf8.h"

namespace {

constexpr unsigned char kEscape = 0x1B;
constexpr unsigned char kDelete = 0x7F;

// Whether `b` needs a look: controls, DEL, and the lead byte of every
// multi-byte character, which may be a C1 control or cut off at the end.
bool Special(unsigned char b) { return b < 0x20 || b == kDelete || b >= 0xC2; }

bool SgrParameter(unsigned char b) {
  return (b >= '0' && b <= '9') || b == ';' || b == ':';
}

}  // namespace

void DisplayFilter::Filter(std::string_view chunk, std::string* out) {
  if (held_.empty()) {
    Run(chunk, false, out);
    return;
  }
  std::string data = std::move(held_);
  held_.clear();
  data.append(chunk);
  Run(data, false, out);
}

void DisplayFilter::Finish(std::string* out) {
  std::string data = std::move(held_);
  held_.clear();
  Run(data, true, out);
}

void DisplayFilter::Run(std::string_view data, bool final, std::string* out) {
  size_t i = 0;
  while (i < data.size()) {
    size_t plain = i;
    while (plain < data.size() &&
           !Special(static_cast<unsigned char>(data[plain]))) {
      ++plain;
    }
    out->append(data.substr(i, plain - i));
    i = plain;
    if (i == data.size()) break;

    auto b = static_cast<unsigned char>(data[i]);
    std::string_view rest = data.substr(i);
    if (b == kEscape) {
      // ESC [ parameters m: a colour or style, passed whole.
      size_t end = 1;
      if (end < rest.size() && rest[end] == '[') {
        ++end;
        while (end < rest.size() && end < kMaxSequence &&
               SgrParameter(static_cast<unsigned char>(rest[end]))) {
          ++end;
        }
      }
      if (end == rest.size() && end < kMaxSequence && !final) {
        held_.assign(rest);  // may still become a colour sequence
        return;
      }
      if (end > 1 && end < rest.size() && end < kMaxSequence &&
          rest[end] == 'm') {
        out->append(rest.substr(0, end + 1));
        i += end + 1;
        continue;
      }
      out->append("^[");  // anything else after it is shown as text
      ++i;
    } else if (b == '\t' || b == '\n' || b == '\r') {
      out->push_back(static_cast<char>(b));
      ++i;
    } else if (b < 0x20 || b == kDelete) {
      out->push_back('^');
      out->push_back(static_cast<char>(b ^ 0x40));  // ^@ to ^_, DEL as ^?
      ++i;
    } else if (!final && utf8::IsProperBeginning(rest)) {
      held_.assign(rest);
      return;
    } else if (b == 0xC2 && rest.size() > 1 &&
               static_cast<unsigned char>(rest[1]) <= 0x9F &&
               static_cast<unsigned char>(rest[1]) >= 0x80) {
      out->append(utf8::kReplacement);  // a C1 control
      i += 2;
    } else {
      out->push_back(static_cast<char>(b));
      ++i;
    }
  }
}
