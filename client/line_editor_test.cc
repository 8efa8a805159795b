#include "client/line_editor.h"

#include <string>
#include <vector>

#include "base/utf8.h"
#include "client/key_decoder.h"
#include "gtest/gtest.h"
#include "testsupport/escape.h"

namespace {

// Types `bytes` into a fresh editor. What it did, as text: each line
// committed and a line feed, "<EOF>" for end of input, then the line
// being typed with a bar where the cursor stands.
std::string Type(std::string_view bytes) {
  KeyDecoder decoder;
  std::vector<Key> keys;
  decoder.Feed(bytes, &keys);
  LineEditor editor;
  std::string log;
  for (const Key& key : keys) {
    switch (editor.Apply(key)) {
      case LineEditor::Result::kCommitted:
        log.append(editor.committed()).push_back('\n');
        break;
      case LineEditor::Result::kEndOfInput:
        log.append("<EOF>");
        break;
      default:
        break;
    }
  }
  for (size_t i = 0; i <= editor.text().size(); ++i) {
    if (i == editor.cursor()) log.push_back('|');
    if (i < editor.text().size()) utf8::Append(&log, editor.text()[i]);
  }
  return log;
}

constexpr char kLeft[] = "\x1b[D";
constexpr char kRight[] = "\x1b[C";
constexpr char kUp[] = "\x1b[A";
constexpr char kDown[] = "\x1b[B";

struct Case {
  std::string keys;
  std::string result;
};

TEST(LineEditor, EditsTheLine) {
  using std::string;
  const std::vector<Case> cases = {
      {"abc", "abc|"},
      {string("abc") + kLeft + kLeft + "X", "aX|bc"},
      {string("ab") + kLeft + kLeft + kLeft + kRight + kRight + kRight, "ab|"},
      // Backspace and Delete take a whole character of any width, with
      // the marks drawn on it.
      {"a中b\x7f\x7f", "a|"},
      {"e\xcc\x81x\x08\x08", "|"},
      {string("e\xcc\x81x") + kLeft + kLeft, "|e\xcc\x81x"},
      {string("中文\x01") + "\x1b[3~", "|文"},
      // A flag or an emoji family is one: never half a flag.
      {"a\U0001F1EB\U0001F1F7\x7f", "a|"},
      {string("\U0001F1EB\U0001F1F7\U0001F1E9\U0001F1EA") + kLeft + "\x7f",
       "|\U0001F1E9\U0001F1EA"},
      {string("x\U0001F468\u200D\U0001F469\u200D\U0001F467y") + kLeft + kLeft +
           "\x1b[3~",
       "x|y"},
      {string("\U0001F468\u200D\U0001F469\u200D\U0001F467") + kLeft + "a",
       "a|\U0001F468\u200D\U0001F469\u200D\U0001F467"},
      // A mark typed at the start takes the base typed before it.
      {string("\xcc\x81") + kLeft + "e", "e\xcc\x81|"},
      {"abc\x01\x04", "|bc"},  // ^D on a line that is not empty deletes
      {"abc\x04\x1b[3~", "abc|"},
      {"\x7f\x1b[3~", "|"},
      {"hello\x01X\x05Y", "XhelloY|"},
      {"hello\x1b[HX\x1b[FY", "XhelloY|"},
      {string("hello world") + kLeft + kLeft + "\x15", "|ld"},
      {"hello\x01\x06\x0b", "h|"},
      {"\x15\x0b", "|"},
      // ^W: back over blanks, then over the word before them.
      {"foo bar  \x17", "foo |"},
      {string("foo bar") + kLeft + kLeft + "\x17", "foo |ar"},
      {"foo\u3000bar\x17\x17", "|"},
      {"\x17", "|"},
      // Enter commits the line, whatever the cursor's place.
      {"ab\rcd\r", "ab\ncd\n|"},
      {string("ab") + kLeft + "\r", "ab\n|"},
      {"\r", "\n|"},
      {"\x04", "<EOF>|"},
      {"x\x7f\x04", "<EOF>|"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Escape(Type(c.keys)), Escape(c.result))
        << "keys " << Escape(c.keys);
  }
}

TEST(LineEditor, UpAndDownWalkTheLinesEntered) {
  using std::string;
  const std::vector<Case> cases = {
      {string("one\rtwo\r") + kUp, "one\ntwo\ntwo|"},
      {string("one\rtwo\r") + kUp + kUp + kUp, "one\ntwo\none|"},
      {string("one\rtwo\r") + kUp + kUp + kDown, "one\ntwo\ntwo|"},
      {string("one\r") + kDown, "one\n|"},
      // The line being typed comes back below the newest.
      {string("one\rdra") + kUp + kDown, "one\ndra|"},
      {string("one\rdra") + kUp + kDown + kDown, "one\ndra|"},
      // A recalled line edited and entered is a new line; the old one
      // stays as it was.
      {string("one\r") + kUp + "x\r" + kUp + kUp, "one\nonex\none|"},
      // An edit to a recalled line stays while walking, until a line is
      // entered; then the old lines show as they were entered.
      {string("one\r") + kUp + "x" + kDown + kUp, "one\nonex|"},
      {string("one\rtwo\r") + kUp + "2" + kUp + "1" + kDown + kDown + kUp + kUp,
       "one\ntwo\none1|"},
      {string("one\rtwo\r") + kUp + "2" + kUp + "1\r" + kUp + kUp,
       "one\ntwo\none1\ntwo|"},
      {string("one\rdra") + kUp + "x" + kDown, "one\ndra|"},
      // Empty lines and repeats are not kept.
      {string("b\ra\ra\r\r") + kUp + kUp, "b\na\na\n\nb|"},
      {"\x10\x0e", "|"},  // ^P and ^N with nothing entered yet
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Escape(Type(c.keys)), Escape(c.result))
        << "keys " << Escape(c.keys);
  }
}

TEST(LineEditor, KeepsABoundedHistory) {
  LineEditor editor;
  for (size_t i = 0; i < LineEditor::kHistoryLimit + 5; ++i) {
    for (char c : std::to_string(i)) editor.Apply({Key::kChar, char32_t(c)});
    editor.Apply({Key::kEnter});
  }
  for (size_t i = 0; i < LineEditor::kHistoryLimit + 5; ++i) {
    editor.Apply({Key::kUp});
  }
  EXPECT_EQ(editor.text(), U"5");  // the oldest kept
}

TEST(LineEditor, KeepsLongLinesWithinItsAllowance) {
  const size_t third = LineEditor::kHistoryCharacters / 3;
  LineEditor editor;
  auto enter = [&](char32_t c, size_t n) {
    for (size_t i = 0; i < n; ++i) editor.Apply({Key::kChar, c});
    editor.Apply({Key::kEnter});
  };
  for (char32_t c : {U'a', U'b', U'c', U'd'}) enter(c, third);
  enter(U'e', LineEditor::kHistoryCharacters + 1);  // too long to keep
  enter(U'f', 1);
  std::u32string oldest;
  for (int i = 0; i < 10; ++i) {
    editor.Apply({Key::kUp});
    oldest = editor.text();
  }
  // Three lines of a third fit beside "f"; "a" went, "e" never came.
  EXPECT_EQ(oldest, std::u32string(third, U'b'));
  editor.Apply({Key::kDown});
  editor.Apply({Key::kDown});
  editor.Apply({Key::kDown});
  EXPECT_EQ(editor.text(), U"f");
}

TEST(LineEditor, TellsWhatAKeyDid) {
  LineEditor editor;
  EXPECT_EQ(editor.Apply({Key::kLeft}), LineEditor::Result::kNone);
  EXPECT_EQ(editor.Apply({Key::kBackspace}), LineEditor::Result::kNone);
  EXPECT_EQ(editor.Apply({Key::kChar, 'a'}), LineEditor::Result::kChanged);
  EXPECT_EQ(editor.Apply({Key::kRight}), LineEditor::Result::kNone);
  EXPECT_EQ(editor.Apply({Key::kLeft}), LineEditor::Result::kChanged);
  EXPECT_EQ(editor.Apply({Key::kRedraw}), LineEditor::Result::kRedraw);
  EXPECT_EQ(editor.Apply({Key::kControlD}), LineEditor::Result::kChanged);
  EXPECT_EQ(editor.Apply({Key::kControlD}), LineEditor::Result::kEndOfInput);
  EXPECT_EQ(editor.Apply({Key::kEnter}), LineEditor::Result::kCommitted);
  EXPECT_EQ(editor.committed(), "");
}

}  // namespace
