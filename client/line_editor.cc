#include "client/line_editor.h"

#include <utility>

#include "base/utf8.h"
#include "client/display_width.h"

size_t LineEditor::PreviousStop(size_t i) const {
  return ClusterStart(text_, i);
}

size_t LineEditor::NextStop(size_t i) const { return ClusterEnd(text_, i); }

// Saves the line on show before loading the other, as both use text_. index is at most
// history_.size(), which Apply ensures before calling.
void LineEditor::Recall(size_t index) {
  // Kept as edited, as readline does, until a line is entered.
  if (recalled_ == history_.size()) {
    draft_ = text_;
  } else if (text_ != history_[recalled_]) {
    edited_[recalled_] = text_;
  } else {
    // Edited back to the entered text: an older saved edit must go, or it would show on the next
    // visit.
    edited_.erase(recalled_);
  }
  recalled_ = index;
  // A copy: editing a recalled line leaves the history as it was.
  if (index == history_.size()) {
    text_ = draft_;
  } else if (auto edit = edited_.find(index); edit != edited_.end()) {
    text_ = edit->second;
  } else {
    text_ = history_[index];
  }
  cursor_ = text_.size();
}

LineEditor::Result LineEditor::Apply(const Key& key) {
  const size_t before = cursor_;
  const size_t length = text_.size();
  switch (key.code) {
    case Key::kChar: {
      text_.insert(cursor_, 1, key.c);
      ++cursor_;
      // A base typed before marks takes them: the cursor goes past them.
      if (cursor_ < text_.size()) {
        size_t end = ClusterEnd(text_, ClusterStart(text_, cursor_));
        if (end > cursor_) cursor_ = end;
      }
      return Result::kChanged;
    }
    case Key::kEnter: {
      committed_.clear();
      for (char32_t c : text_) utf8::Append(&committed_, c);
      // A paste of long lines must not pile up here: the oldest go first,
      // and a line longer than the whole allowance is not kept at all.
      if (!text_.empty() && text_.size() <= kHistoryCharacters &&
          (history_.empty() || history_.back() != text_)) {
        while (history_.size() == kHistoryLimit ||
               history_characters_ + text_.size() > kHistoryCharacters) {
          history_characters_ -= history_.front().size();
          history_.erase(history_.begin());
        }
        history_.push_back(text_);
        history_characters_ += text_.size();
      }
      text_.clear();
      draft_.clear();
      edited_.clear();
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
