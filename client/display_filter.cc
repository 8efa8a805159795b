#include "client/display_filter.h"

#include "base/utf8.h"

namespace {

constexpr unsigned char kEscape = 0x1B;
constexpr unsigned char kDelete = 0x7F;

// Whether `b` needs a look: controls, DEL, the raw C1 bytes, and the lead
// byte of every multi-byte character, which may be a C1 control or cut
// off at the end.
bool Special(unsigned char b) {
  return b < 0x20 || b == kDelete || (b >= 0x80 && b <= 0x9F) || b >= 0xC2;
}

bool RawC1(unsigned char b) { return b >= 0x80 && b <= 0x9F; }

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
    } else if (b == '\r') {
      // CR LF ends a line; a CR alone would let one participant write
      // over another's line, so it is shown.
      if (rest.size() == 1 && !final) {
        held_.assign(rest);
        return;
      }
      if (rest.size() > 1 && rest[1] == '\n') {
        out->push_back('\n');
        i += 2;
      } else {
        out->append("^M");
        ++i;
      }
    } else if (b == '\t' || b == '\n') {
      out->push_back(static_cast<char>(b));
      ++i;
    } else if (b < 0x20 || b == kDelete) {
      out->push_back('^');
      out->push_back(static_cast<char>(b ^ 0x40));  // ^@ to ^_, DEL as ^?
      ++i;
    } else if (RawC1(b)) {
      // Not inside a whole character: a terminal that honours 8-bit
      // controls would obey it.
      out->append(utf8::kReplacement);
      ++i;
    } else {
      utf8::Decoded d = utf8::Decode(rest);
      if (d.kind == utf8::Decoded::kIncomplete && !final) {
        held_.assign(rest);
        return;
      }
      if (d.kind != utf8::Decoded::kValid) {
        // Invalid text passes as it stands, but what follows the lead
        // byte is looked at again: it may be a raw C1 byte.
        out->push_back(static_cast<char>(b));
        ++i;
      } else if (d.code_point >= 0x80 && d.code_point <= 0x9F) {
        out->append(utf8::kReplacement);  // a C1 control
        i += 2;
      } else {
        out->append(rest.substr(0, static_cast<size_t>(d.length)));
        i += static_cast<size_t>(d.length);
      }
    }
  }
}
