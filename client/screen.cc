// The frames use only what every terminal since the VT100 knows: CR,
// LF, cursor up and forward (CSI A, CSI C), erase to the end of the row
// (CSI K) or of the screen (CSI J), home (CSI H) and SGR. There are no
// saved cursor positions: they go wrong once the output scrolls.

#include "client/screen.h"

#include <algorithm>

#include "base/utf8.h"
#include "client/display_width.h"

namespace {

constexpr char kEsc = '\x1b';
constexpr std::string_view kEraseRow = "\r\x1b[K";
constexpr std::string_view kResetColour = "\x1b[m";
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

// Whether `text` fits in `room` columns; looks no further than that.
bool Fits(std::u32string_view text, int room) {
  int width = 0;
  for (char32_t c : text) {
    width += CharWidth(c);
    if (width > room) return false;
  }
  return true;
}

}  // namespace

void Screen::SetColumns(int columns) {
  // Room for the widest character and the cursor after it.
  columns_ = std::max(columns, 3);
}

void Screen::Frame(std::string_view text, const LineEditor& editor,
                   std::string* out) {
  out->append(kEraseRow);
  if (!text.empty()) {
    if (!open_) {
      column_ = 0;
    } else if (column_ < columns_) {
      // Back to where the output stopped. At the edge it would go on
      // at the start of the next row, which is where the cursor is.
      AppendCsi(out, 1, 'A');
      if (column_ > 0) AppendCsi(out, column_, 'C');
    }
    out->append(sgr_);
    out->append(text);
    Track(text);
    if (!sgr_.empty()) out->append(kResetColour);
    if (open_) out->push_back('\n');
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

  // Scroll just enough to bring the cursor into view, by whole
  // characters: a wide one never straddles the left edge. A line that
  // fits is shown from its start. The leftmost start that keeps the
  // cursor in view is found from the cursor back, so a long line costs
  // no more than a short one.
  size_t earliest = cursor;
  for (int width = 0; earliest > 0; --earliest) {
    width += CharWidth(text[earliest - 1]);
    if (width > room) break;
  }
  if (Fits(text, room)) offset_ = 0;
  offset_ = std::clamp(offset_, earliest, cursor);
  while (offset_ < cursor && CharWidth(text[offset_]) == 0) ++offset_;

  int column = 0;
  int cursor_column = 0;
  size_t i = offset_;
  for (; i < text.size(); ++i) {
    if (i == cursor) cursor_column = column;
    int width = CharWidth(text[i]);
    if (column + width > room) break;  // a wide one is not split
    utf8::Append(out, text[i]);
    column += width;
  }
  if (i == cursor) cursor_column = column;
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
        width = CharWidth(d.code_point);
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
