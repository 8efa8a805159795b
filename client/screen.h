#ifndef CHAT_CLIENT_SCREEN_H_
#define CHAT_CLIENT_SCREEN_H_

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "client/line_editor.h"

/// What the terminal shows while the input line is in use: the output
/// (the server's text and the program's own lines, one stream as ever),
/// and below it one row holding the line being typed. Gives the exact
/// bytes of each change, and never touches the terminal itself.
///
/// The input line takes one row and scrolls sideways to keep the cursor
/// in view, by whole grapheme clusters, with a `<` or `>` at an edge where
/// text is scrolled off; nothing is written into the last column, so the
/// terminal never wraps it. Output that stops in the middle of a row (a line
/// whose line feed has not come yet) is shown at once, ended on screen by a
/// line feed of our own so that the input line stays below it; the next
/// output moves back to where it stopped and carries on, so the line
/// shows unbroken without being written twice.
class Screen {
 public:
  explicit Screen(int columns) { SetColumns(columns); }

  /// One frame: erases the input line, writes `text` where the output
  /// stopped, draws the input line again with its cursor.
  void Frame(std::string_view text, const LineEditor& editor, std::string* out);

  /// Shows `line` on a row of its own above the input line: an
  /// unfinished row of output is ended first.
  void Notice(std::string_view line, const LineEditor& editor,
              std::string* out);

  /// From now on the input line begins with `mark` (plain text), where
  /// the window leaves room for it and some typing.
  void SetMark(std::string_view mark);

  /// Draws the input line again, as after a key.
  void DrawInput(const LineEditor& editor, std::string* out);

  /// Enter: leaves `line` whole where it was typed, then draws the
  /// (now empty) input line on the next row.
  void Commit(std::string_view line, const LineEditor& editor,
              std::string* out);

  /// The window is `columns` wide now: the cursor's row and those below
  /// it are erased and the line is drawn anew. Rows above the cursor are
  /// never touched: some terminals rewrap the input line onto them, but
  /// others keep received text there. Where the output stopped is no
  /// longer known, so it carries on from a fresh row.
  void Resize(int columns, const LineEditor& editor, std::string* out);

  /// The screen was someone else's for a while (the process was stopped)
  /// and the input line was erased before: draws it anew, `columns` wide.
  void Resume(int columns, const LineEditor& editor, std::string* out);

  /// ^L: clears the screen and draws the input line at its top.
  void Clear(const LineEditor& editor, std::string* out);

  /// Bytes that erase the input line, leaving the cursor at the start of
  /// a fresh row: what to write before giving the terminal back.
  static constexpr std::string_view kLeaveText = "\r\x1b[K";

 private:
  void SetColumns(int columns);
  /// Follows `text` as the terminal will show it: where the output
  /// stops, and the colour that stays set.
  void Track(std::string_view text);
  void TrackRow(std::string_view row);
  void TrackSgr(std::string_view sequence);

  int columns_ = 80;
  size_t offset_ = 0;      ///< the first character of the line in view
  int cursor_column_ = 0;  ///< where the cursor was drawn on the line
  bool open_ = false;      ///< the output's last row is unfinished, just above
  char32_t previous_ = 0;  ///< the last character of the output
  int column_ = 0;         ///< where on that row it stopped (columns_: at the
                           ///< edge, so the next character goes to a new row)
  std::string sgr_;        ///< the colour sequences in force, to set again
  std::string mark_;       ///< shown at the start of the input line
  int mark_width_ = 0;
  struct Cluster {
    size_t at;  ///< where it starts in the line
    int width;
  };
  std::vector<Cluster> clusters_;  ///< scratch for DrawInput
};

#endif  // CHAT_CLIENT_SCREEN_H_
