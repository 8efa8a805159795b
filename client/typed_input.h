#ifndef CHAT_CLIENT_TYPED_INPUT_H_
#define CHAT_CLIENT_TYPED_INPUT_H_

#include <deque>
#include <string>
#include <string_view>

#include "client/key_decoder.h"
#include "client/line_editor.h"
#include "client/screen.h"

/// The input line's rules without the terminal: keyboard bytes and
/// output text in, the bytes to write and the committed lines out. Word
/// input reads the committed lines, each with its line feed, one byte at
/// a time; ^D on an empty line is the end of input for the read in
/// progress. The caller does the reading, the writing and the locking.
class TypedInput {
 public:
  /// What marks the input line once the connection has ended.
  static constexpr std::string_view kDisconnectedMark = "[disconnected] ";

  explicit TypedInput(int columns) : screen_(columns) {}

  /// Keyboard bytes: applies the keys they complete and appends to `*out`
  /// what shows them (at most one redraw of the line, however many keys).
  void Type(std::string_view bytes, std::string* out);

  /// How long to wait for more keyboard bytes before calling Timeout(),
  /// in milliseconds; -1: no limit.
  int TimeoutMs() const { return decoder_.TimeoutMs(); }
  void Timeout();

  /// Output to show above the input line: appends one frame to `*out`.
  void Show(std::string_view text, std::string* out);

  /// The connection has ended: appends a frame that shows `notice` on a
  /// row of its own, and marks the input line from now on.
  void Disconnected(std::string_view notice, std::string* out);

  /// Marks the input line with `mark` from now on ("" for none): appends
  /// what draws it so.
  void SetMark(std::string_view mark, std::string* out);

  /// Appends a frame that shows `line` on a row of its own.
  void Notice(std::string_view line, std::string* out);

  /// The window is `columns` wide now: appends what draws the line anew.
  void Resize(int columns, std::string* out);

  /// The process continues after a stop, in a window `columns` wide:
  /// appends what draws the line anew.
  void Resume(int columns, std::string* out);

  /// Whether a committed line or an end of input waits to be read.
  bool HasInput() const { return !lines_.empty(); }

  /// Takes the next byte of what was committed: 1, or 0 for an end of
  /// input (^D). Only while HasInput().
  int TakeByte(unsigned char* byte);

 private:
  KeyDecoder decoder_;
  LineEditor editor_;
  Screen screen_;
  /// Lines committed and not yet read, each with its line feed; an empty
  /// entry is an end of input.
  std::deque<std::string> lines_;
  size_t taken_ = 0;  ///< bytes of the first line already read
};

#endif  // CHAT_CLIENT_TYPED_INPUT_H_
