/*
 * Runs keyboard bytes through the decoder into the line editor, whose results become screen bytes
 * appended to the caller's string and entries in a queue of committed lines. The display methods
 * pass the same editor to the screen, and TakeByte drains the queue from its front, in typing
 * order.
 */
#include "client/typed_input.h"

#include <vector>

void TypedInput::Type(std::string_view bytes, std::string* out) {
  std::vector<Key> keys;
  decoder_.Feed(bytes, &keys);
  bool draw = false;
  for (const Key& key : keys) {
    switch (editor_.Apply(key)) {
      case LineEditor::Result::kNone:
        break;
      case LineEditor::Result::kChanged:
        draw = true;
        break;
      case LineEditor::Result::kCommitted:
        screen_.Commit(editor_.committed(), editor_, out);
        lines_.push_back(editor_.committed() + "\n");
        // Drops a redraw pending from earlier keys, since Commit has just written to the screen;
        // keys after it can ask for one again.
        draw = false;
        break;
      case LineEditor::Result::kEndOfInput:
        // Cannot be mistaken for an empty line, which is queued as "\n".
        lines_.emplace_back();
        break;
      case LineEditor::Result::kRedraw:
        screen_.Clear(editor_, out);
        draw = false;
        break;
    }
  }
  if (draw) screen_.DrawInput(editor_, out);
}

void TypedInput::Timeout() { decoder_.Timeout(); }

void TypedInput::Show(std::string_view text, std::string* out) {
  screen_.Frame(text, editor_, out);
}

void TypedInput::Disconnected(std::string_view notice, std::string* out) {
  screen_.SetMark(kDisconnectedMark);
  screen_.Notice(notice, editor_, out);
}

void TypedInput::SetMark(std::string_view mark, std::string* out) {
  screen_.SetMark(mark);
  screen_.DrawInput(editor_, out);
}

void TypedInput::Notice(std::string_view line, std::string* out) {
  screen_.Notice(line, editor_, out);
}

void TypedInput::Resize(int columns, std::string* out) {
  screen_.Resize(columns, editor_, out);
}

void TypedInput::Resume(int columns, std::string* out) {
  screen_.Resume(columns, editor_, out);
}

// With "a\n" queued, the second call returns the line feed and pops the entry, so HasInput() is
// false right after the last byte.
int TypedInput::TakeByte(unsigned char* byte) {
  std::string& line = lines_.front();
  if (line.empty()) {
    lines_.pop_front();
    return 0;
  }
  *byte = static_cast<unsigned char>(line[taken_++]);
  if (taken_ == line.size()) {
    lines_.pop_front();
    taken_ = 0;
  }
  return 1;
}
