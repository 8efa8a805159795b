#ifndef CHAT_CLIENT_LINE_EDITOR_H_
#define CHAT_CLIENT_LINE_EDITOR_H_

#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "client/key_decoder.h"

/// The line being typed: its characters, the cursor, and the lines
/// entered before in this run (kept in memory only), walked with Up and
/// Down. The cursor moves and deletes by what a person sees as one
/// character (a grapheme cluster): a letter with its accents, a flag, an
/// emoji family; never half of one.
class LineEditor {
 public:
  /// What a key did.
  enum class Result {
    kNone,        ///< nothing changed
    kChanged,     ///< the line or the cursor changed
    kCommitted,   ///< Enter: the line is in TakeCommitted(), the editor empty
    kEndOfInput,  ///< ^D on an empty line
    kRedraw,      ///< ^L: clear the screen and draw the line again
  };

  Result Apply(const Key& key);

  /// The line just committed, as UTF-8 without a line feed.
  const std::string& committed() const { return committed_; }

  const std::u32string& text() const { return text_; }

  /// The cursor's place: the index of the character it stands on.
  size_t cursor() const { return cursor_; }

  /// The most lines kept for Up and Down.
  static constexpr size_t kHistoryLimit = 1000;
  /// The most characters they hold together.
  static constexpr size_t kHistoryCharacters = 256 * 1024;

 private:
  size_t PreviousStop(size_t i) const;
  size_t NextStop(size_t i) const;
  void Recall(size_t index);

  std::u32string text_;
  size_t cursor_ = 0;
  std::string committed_;
  std::vector<std::u32string> history_;
  size_t history_characters_ = 0;
  size_t recalled_ = 0;   ///< which history line shows; size(): none
  std::u32string draft_;  ///< the line being typed before Up was pressed
  /// Recalled lines as edited, by their place in the history, until a
  /// line is entered: the history itself stays as entered.
  std::map<size_t, std::u32string> edited_;
};

#endif  // CHAT_CLIENT_LINE_EDITOR_H_
