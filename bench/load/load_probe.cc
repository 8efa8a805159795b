/*
 * Turns timed probes into text lines and recovers them from a received byte stream. ProbeLine
 * writes three decimal fields behind a tag, and ParseProbe accepts that form at the end of a line.
 * ProbeScanner::Feed cuts chunks at line feeds, keeps an unfinished tail in partial_ for the next
 * call, and passes the lines it kept to Line, which collects a probe or counts the line as other.
 */
#include "bench/load/load_probe.h"

#include <charconv>

namespace {

constexpr std::string_view kTag = "@load ";

// A decimal number ending at `end` of `text` or at a blank; advances.
template <typename T>
bool Number(std::string_view* text, T* value) {
  const char* first = text->data();
  const char* last = first + text->size();
  auto [end, ec] = std::from_chars(first, last, *value);
  if (ec != std::errc() || end == first) return false;
  text->remove_prefix(static_cast<size_t>(end - first));
  return true;
}

}  // namespace

std::string ProbeLine(const Probe& probe) {
  std::string line(kTag);
  line += std::to_string(probe.sender);
  line += ' ';
  line += std::to_string(probe.seq);
  line += ' ';
  line += std::to_string(probe.sent_ns);
  line += '\n';
  return line;
}

bool ParseProbe(std::string_view line, Probe* probe) {
  // The last tag in the line counts, so tag text inside a prefix does not hide the probe behind
  // it.
  size_t at = line.rfind(kTag);
  if (at == std::string_view::npos) return false;
  // The tag must start the message: at the line's start or after a blank.
  if (at > 0 && line[at - 1] != ' ') return false;
  std::string_view rest = line.substr(at + kTag.size());
  if (!rest.empty() && rest.back() == '\r') rest.remove_suffix(1);
  Probe p;
  if (!Number(&rest, &p.sender) || !rest.starts_with(' ')) return false;
  rest.remove_prefix(1);
  if (!Number(&rest, &p.seq) || !rest.starts_with(' ')) return false;
  rest.remove_prefix(1);
  // sent_ns is signed and from_chars would accept a minus, hence the separate test.
  if (rest.starts_with('-') || !Number(&rest, &p.sent_ns) || !rest.empty()) {
    return false;
  }
  *probe = p;
  return true;
}

void ProbeScanner::Feed(std::string_view chunk, std::vector<Probe>* found) {
  while (!chunk.empty()) {
    size_t lf = chunk.find('\n');
    if (lf == std::string_view::npos) {
      if (!skipping_) partial_.append(chunk);
      if (partial_.size() > kMaxLine) {
        partial_.clear();
        partial_.shrink_to_fit();
        skipping_ = true;
      }
      return;
    }
    std::string_view piece = chunk.substr(0, lf);
    chunk.remove_prefix(lf + 1);
    // This line feed ends the overlong line, which counts once as other; scanning resumes right
    // behind it.
    if (skipping_) {
      skipping_ = false;
      ++other_lines_;
    } else if (partial_.empty()) {
      Line(piece, found);
    } else {
      partial_.append(piece);
      Line(partial_, found);
      partial_.clear();
    }
  }
}

void ProbeScanner::Line(std::string_view line, std::vector<Probe>* found) {
  Probe p;
  if (ParseProbe(line, &p)) {
    found->push_back(p);
  } else {
    ++other_lines_;
  }
}
