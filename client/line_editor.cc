#include "client/line_editor.h"

#include <utility>

#include "base/utf8.h"
#include "client/display_width.h"

size_t LineEditor::PreviousStop(size_t i) const {
  // Back over the marks drawn on a character, then over the character.
  while (i > 0 && CharWidth(text_[i - 1]) == 0) --i;
  return i > 0 ? i - 1 : 0;
}

size_t LineEditor::NextStop(size_t i) const {
  if (i < text_.size()) ++i;
  while (i < text_.size() && CharWidth(text_[i]) == 0) ++i;
  return i;
}

void LineEditor::Recall(size_t index) {
  if (recalled_ == history_.size()) draft_ = text_;
  recalled_ = index;
  // A copy: editing a recalled line leaves the history as it was.
  text_ = index == history_.size() ? draft_ : history_[index];
  cursor_ = text_.size();
}

LineEditor::Result LineEditor::Apply(const Key& key) {
  const size_t before = cursor_;
  const size_t length = text_.size();
  switch (key.code) {
    case Key::kChar:
      text_.insert(cursor_, 1, key.c);
      ++cursor_;
      return Result::kChanged;
    case Key::kEnter: {
      committed_.clear();
      for (char32_t c : text_) utf8::Append(&committed_, c);
      if (!text_.empty() && (history_.empty() || history_.back() != text_)) {
        if (history_.size() == kHistoryLimit) history_.erase(history_.begin());
        history_.push_back(text_);
      }
      text_.clear();
      draft_.clear();
      cursor_ = 0;
      recalled_ = history_.size();
      return Result::kCommitted;
    }
    case Key::kBackspace:
      cursor_ = PreviousStop(cursor_);
      text_.erase(cursor_, before - cursor_);
      break;
    case Key::kControlD:
      if (text_.empty()) return Result::kEndOfInput;
      [[fallthrough]];
    case Key::kDelete:
      text_.erase(cursor_, NextStop(cursor_) - cursor_);
      break;
    case Key::kLeft:
      cursor_ = PreviousStop(cursor_);
      break;
    case Key::kRight:
      cursor_ = NextStop(cursor_);
      break;
    case Key::kHome:
      cursor_ = 0;
      break;
    case Key::kEnd:
      cursor_ = text_.size();
      break;
    case Key::kUp:
      if (recalled_ == 0) return Result::kNone;
      Recall(recalled_ - 1);
      return Result::kChanged;
    case Key::kDown:
      if (recalled_ == history_.size()) return Result::kNone;
      Recall(recalled_ + 1);
      return Result::kChanged;
    case Key::kKillToStart:
      text_.erase(0, cursor_);
      cursor_ = 0;
      break;
    case Key::kKillToEnd:
      text_.erase(cursor_);
      break;
    case Key::kKillWord: {
      size_t start = cursor_;
      // Words end at blanks, the same set word input skips.
      while (start > 0 && utf8::IsBlank(text_[start - 1])) --start;
      while (start > 0 && !utf8::IsBlank(text_[start - 1])) --start;
      text_.erase(start, cursor_ - start);
      cursor_ = start;
      break;
    }
    case Key::kRedraw:
      return Result::kRedraw;
  }
  return cursor_ != before || text_.size() != length ? Result::kChanged
                                                     : Result::kNone;
}
