// The frames use only what every terminal since the VT100 knows: CR,
// LF, index (ESC D), cursor up and forward (CSI A, CSI C), save and
// restore the cursor (ESC 7, ESC 8), erase to the end of the row (CSI K)
// or of the screen (CSI J), home (CSI H) and SGR. A saved position is
// only used while nothing scrolls: it is saved on the input line's row,
// below the unfinished output, and restored before anything else moves.

#include "client/screen.h"

#include <algorithm>

#include "base/utf8.h"
#include "client/display_width.h"

namespace {

constexpr char kEsc = '\x1b';
constexpr std::string_view kEraseRow = "\r\x1b[K";
constexpr std::string_view kResetColour = "\x1b[m";
constexpr std::string_view kIndex =
    "\x1b"
    "D";
constexpr std::string_view kSaveCursor =
    "\x1b"
    "7";
constexpr std::string_view kRestoreCursor =
    "\x1b"
    "8";
constexpr int kTabStop = 8;

// Colour sequences kept to set again; past this, only the last one.
constexpr size_t kMaxSgr = 256;

void AppendCsi(std::string* out, int n, char final_byte) {
  out->push_back(kEsc);
  out->push_back('[');
  if (n != 1) out->append(std::to_string(n));
  out->push_back(final_byte);
}

// The length of the CSI sequence at the start of `text` (which begins
// with ESC [), or 0 if `text` ends before its final byte.
size_t CsiLength(std::string_view text) {
  for (size_t i = 2; i < text.size(); ++i) {
    auto b = static_cast<unsigned char>(text[i]);
    if (b >= 0x40 && b <= 0x7E) return i + 1;
    if (b < 0x20 || b > 0x3F) return i;  // broken off
  }
  return 0;
}

// The fewest columns the mark leaves for typing; in a narrower window
// the mark is not shown.
constexpr int kRoomBesideMark = 8;

// Narrower than this, there is no room to spare for the markers of text
// scrolled off the input line.
constexpr int kRoomForMarkers = 4;

// Whether `text` fits in `room` columns; looks no further than that.
bool Fits(std::u32string_view text, int room) {
  int width = 0;
  for (size_t i = 0; i < text.size();) {
    size_t next = ClusterEnd(text, i);
    width += ClusterWidth(text.substr(i, next - i));
    if (width > room) return false;
    i = next;
  }
  return true;
}

}  // namespace

void Screen::SetColumns(int columns) {
  // However narrow: what fits is shown, and nothing wraps.
  columns_ = std::max(columns, 1);
}

void Screen::Frame(std::string_view text, const LineEditor& editor,
                   std::string* out) {
  out->append(kEraseRow);
  if (!text.empty()) {
    if (!open_) {
      column_ = 0;
    } else if (column_ < columns_) {
      // Back to where the output stopped: the column the terminal itself
      // kept, one row up. At the edge it would go on at the start of the
      // next row, which is where the cursor is.
      out->append(kRestoreCursor);
      AppendCsi(out, 1, 'A');
    }
    out->append(sgr_);
    out->append(text);
    Track(text);
    if (!sgr_.empty()) out->append(kResetColour);
    if (open_) {
      if (column_ < columns_) {
        // Down a row in the same column (scrolling at the bottom), and
        // remember that column: whatever width the terminal gave the
        // text, the rest goes on right after it.
        out->append(kIndex);
        out->append(kSaveCursor);
      } else {
        out->push_back('\n');
      }
    }
  }
  DrawInput(editor, out);
}

void Screen::Notice(std::string_view line, const LineEditor& editor,
                    std::string* out) {
  std::string text;
  if (open_) text.push_back('\n');
  text.append(line).push_back('\n');
  Frame(text, editor, out);
}

void Screen::SetMark(std::string_view mark) {
  mark_ = mark;
  std::u32string chars;
  for (std::string_view rest = mark; !rest.empty();) {
    utf8::Decoded d = utf8::Decode(rest);
    chars.push_back(d.code_point);
    rest.remove_prefix(static_cast<size_t>(d.length));
  }
  mark_width_ = TextWidth(chars);
}

void Screen::DrawInput(const LineEditor& editor, std::string* out) {
  const std::u32string& text = editor.text();
  const size_t cursor = std::min(editor.cursor(), text.size());
  int room = columns_ - 1;  // the last column stays empty
  out->push_back('\r');
  int start = 0;  // where the typed text begins
  if (!mark_.empty() && room - mark_width_ >= kRoomBesideMark) {
    out->append(mark_);
    start = mark_width_;
    room -= mark_width_;
  }

  // The clusters the view can show: from the view's last start, or as
  // far before the cursor as a view can reach, to as far after it. A
  // long line costs no more than a short one.
  const bool fits = Fits(text, room);
  const size_t reach = static_cast<size_t>(room) * 8 + 8;
  size_t from = 0;
  if (!fits) {
    size_t lo = std::min(offset_, cursor);
    if (cursor - lo > reach) lo = cursor - reach;
    from = ClusterEdgeAtOrBefore(text, lo);
  }
  clusters_.clear();
  size_t cursor_index = std::string::npos;
  size_t end = from;
  for (int after = 0; end < text.size() && after <= room;) {
    size_t next = ClusterEnd(text, end);
    int width = ClusterWidth(std::u32string_view(text).substr(end, next - end));
    if (end >= cursor) {
      if (cursor_index == std::string::npos) cursor_index = clusters_.size();
      after += width;
    }
    clusters_.push_back({end, width});
    end = next;
  }
  const bool at_end = cursor_index == std::string::npos;
  if (at_end) cursor_index = clusters_.size();

  // Scroll just enough to bring the cursor into view, by whole clusters,
  // leaving room for the markers of text scrolled off either side.
  const bool markers = !fits && room >= kRoomForMarkers;
  size_t first = 0;
  if (!fits) {
    auto left_marker = [&](size_t index) {
      return markers && index < clusters_.size() && clusters_[index].at > 0 ? 1
                                                                            : 0;
    };
    // The cursor's cluster, and the right marker if more follows it.
    int tail = 0;
    if (!at_end) {
      bool last = cursor_index + 1 == clusters_.size() && end == text.size();
      tail = std::max(clusters_[cursor_index].width, 1) +
             (markers && !last ? 1 : 0);
    }
    size_t earliest = cursor_index;
    int width = 0;
    for (size_t o = cursor_index; o > 0; --o) {
      width += clusters_[o - 1].width;
      if (left_marker(o - 1) + width + tail > room) break;
      earliest = o - 1;
    }
    first = earliest;
    while (first < cursor_index && clusters_[first].at < offset_) ++first;
  }
  offset_ = first < clusters_.size() ? clusters_[first].at : cursor;

  int column = 0;
  if (markers && offset_ > 0) {
    out->push_back('<');
    column = 1;
  }
  size_t shown = first;
  int cursor_column = -1;
  std::vector<int> columns;  // where each shown cluster starts
  for (; shown < clusters_.size(); ++shown) {
    if (column + clusters_[shown].width > room) break;
    columns.push_back(column);
    column += clusters_[shown].width;
  }
  const bool more = shown < clusters_.size() || end < text.size();
  if (more && markers) {
    // Room for the marker in the last column the text may use.
    while (column > room - 1 && shown > first && shown - 1 > cursor_index) {
      --shown;
      column = columns.back();
      columns.pop_back();
    }
  }
  for (size_t k = first; k < shown; ++k) {
    if (k == cursor_index) cursor_column = columns[k - first];
    const Cluster& c = clusters_[k];
    size_t next = k + 1 < clusters_.size() ? clusters_[k + 1].at : end;
    for (size_t i = c.at; i < next; ++i) utf8::Append(out, text[i]);
  }
  if (cursor_column < 0) cursor_column = column;
  if (more && markers) {
    out->append(static_cast<size_t>(room - 1 - column), ' ');
    out->push_back('>');
    column = room;
  }
  cursor_column_ = start + cursor_column;
  out->append("\x1b[K");
  if (cursor_column != column) {
    out->push_back('\r');
    if (cursor_column_ > 0) AppendCsi(out, cursor_column_, 'C');
  }
}

void Screen::Commit(std::string_view line, const LineEditor& editor,
                    std::string* out) {
  out->append(kEraseRow);
  out->append(line);
  out->push_back('\n');
  // The output's unfinished row is above the committed line now: what
  // comes of it goes on from a fresh row.
  open_ = false;
  offset_ = 0;
  DrawInput(editor, out);
}

void Screen::Resize(int columns, const LineEditor& editor, std::string* out) {
  SetColumns(columns);
  open_ = false;
  // Only the cursor's row and those below it are surely the input line's:
  // a terminal that rewraps may have put part of the line on rows above,
  // but one that does not keeps received text there, and which kind this
  // is cannot be told. A stale piece of the typed line is the lesser harm.
  out->append("\r\x1b[J");
  DrawInput(editor, out);
}

void Screen::Resume(int columns, const LineEditor& editor, std::string* out) {
  SetColumns(columns);
  open_ = false;
  out->append(kEraseRow);
  DrawInput(editor, out);
}

void Screen::Clear(const LineEditor& editor, std::string* out) {
  open_ = false;
  out->append("\x1b[H\x1b[2J");
  DrawInput(editor, out);
}

void Screen::Track(std::string_view text) {
  // Only the last row's columns matter; colours anywhere.
  size_t last_feed = text.rfind('\n');
  if (last_feed != std::string_view::npos) {
    for (size_t esc = text.find(kEsc); esc < last_feed;
         esc = text.find(kEsc, esc + 1)) {
      if (text.substr(esc + 1, 1) != "[") continue;
      size_t n = CsiLength(text.substr(esc));
      if (n > 0) TrackSgr(text.substr(esc, n));
    }
    open_ = false;
    column_ = 0;
    text.remove_prefix(last_feed + 1);
  }
  TrackRow(text);
}

void Screen::TrackRow(std::string_view row) {
  while (!row.empty()) {
    auto b = static_cast<unsigned char>(row[0]);
    size_t length = 1;
    int width = 0;
    if (b == kEsc) {
      if (row.size() >= 2 && row[1] == '[') {
        length = CsiLength(row);
        if (length == 0) length = row.size();
        TrackSgr(row.substr(0, length));
      }
    } else if (b == '\r') {
      column_ = 0;
    } else if (b == '\t') {
      column_ = std::min((column_ / kTabStop + 1) * kTabStop, columns_ - 1);
      open_ = true;
    } else if (b >= 0x20 && b != 0x7F) {
      utf8::Decoded d = utf8::Decode(row);
      length = static_cast<size_t>(d.length);
      if (d.kind == utf8::Decoded::kValid) {
        width = WidthAfter(previous_, d.code_point);
        previous_ = d.code_point;
      } else {
        width = 1;  // shown as U+FFFD
        if (d.kind == utf8::Decoded::kIncomplete) length = row.size();
      }
    }
    if (width > 0) {
      if (column_ + width > columns_) column_ = 0;  // the terminal wraps
      column_ += width;
      open_ = true;
    }
    row.remove_prefix(length);
  }
}

void Screen::TrackSgr(std::string_view sequence) {
  if (sequence.back() != 'm') return;
  std::string_view parameters = sequence.substr(2, sequence.size() - 3);
  if (parameters.empty() || parameters == "0") {
    sgr_.clear();
    return;
  }
  if (parameters.starts_with("0;")) sgr_.clear();
  if (sgr_.size() + sequence.size() > kMaxSgr) sgr_.clear();
  sgr_.append(sequence);
}
