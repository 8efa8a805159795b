#include "server/rules/line_splitter.h"

namespace {

// A line can be kMaxLine bytes plus the carriage return before its line
// feed, so one byte more than that is held before the line is refused.
constexpr size_t kMaxHeld = LineSplitter::kMaxLine + 1;

// Held memory above this is given back once the line is done.
constexpr size_t kKeptCapacity = 4096;

}  // namespace

void LineSplitter::Feed(std::string_view bytes, std::vector<Piece>* out) {
  while (!bytes.empty()) {
    size_t end = bytes.find('\n');
    std::string_view part = bytes.substr(0, end);
    if (discarding_) {
      if (end == std::string_view::npos) return;
      discarding_ = false;
    } else if (partial_.size() + part.size() > kMaxHeld) {
      ClearPartial();
      out->push_back({true, {}});
      if (end == std::string_view::npos) {
        discarding_ = true;
        return;
      }
    } else if (end == std::string_view::npos) {
      partial_.append(part);
      return;
    } else if (partial_.empty()) {
      Emit(part, out);  // the common case: no copy into partial_
    } else {
      partial_.append(part);
      Emit(partial_, out);
      ClearPartial();
    }
    bytes.remove_prefix(end + 1);
  }
}

void LineSplitter::Finish(std::vector<Piece>* out) {
  if (!discarding_) Emit(partial_, out);
  discarding_ = false;
  ClearPartial();
}

void LineSplitter::Emit(std::string_view line, std::vector<Piece>* out) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (line.size() > kMaxLine) {
    out->push_back({true, {}});
  } else if (!line.empty()) {
    out->push_back({false, std::string(line)});
  }
}

void LineSplitter::ClearPartial() {
  if (partial_.capacity() > kKeptCapacity) {
    std::string().swap(partial_);
  } else {
    partial_.clear();
  }
}
