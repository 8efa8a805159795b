#ifndef CHAT_SERVER_RULES_LINE_SPLITTER_H_
#define CHAT_SERVER_RULES_LINE_SPLITTER_H_

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

/// Cuts the bytes of one connection into request lines. A line ends with
/// a line feed; one carriage return just before it is dropped; empty
/// lines are skipped. A line longer than kMaxLine bytes is reported once
/// and discarded up to its line feed, so that the stream stays usable and
/// at most kMaxLine + 1 bytes are ever held.
class LineSplitter {
 public:
  /// The longest line taken, not counting its line ending.
  static constexpr size_t kMaxLine = 64 * 1024;

  /// One outcome: a complete line, or an over-long line that was dropped.
  struct Piece {
    bool too_long = false;  ///< a dropped line; `text` is then empty
    std::string text;       ///< the line without its ending
    bool operator==(const Piece&) const = default;
  };

  /// Takes the next bytes of the stream; appends what they complete.
  void Feed(std::string_view bytes, std::vector<Piece>* out);

  /// The stream has ended: a last line without its line feed counts.
  void Finish(std::vector<Piece>* out);

  /// The bytes held for a line not yet complete.
  size_t pending() const { return partial_.size(); }

 private:
  /// Appends `line` (the bytes before a line feed) to `out`, if not empty.
  static void Emit(std::string_view line, std::vector<Piece>* out);

  /// Forgets the held bytes and the memory they took.
  void ClearPartial();

  std::string partial_;      // the start of the current line
  bool discarding_ = false;  // inside a line already reported too long
};

#endif  // CHAT_SERVER_RULES_LINE_SPLITTER_H_
