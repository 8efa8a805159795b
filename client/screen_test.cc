#include "client/screen.h"

#include <string>
#include <vector>

#include "client/key_decoder.h"
#include "client/line_editor.h"
#include "gtest/gtest.h"
#include "testsupport/escape.h"

namespace {

// A terminal of a given width with the input line in use; each step
// gives the bytes written.
class Term {
 public:
  explicit Term(int columns) : screen_(columns) {}

  // Types `bytes`; the bytes that draw the line after the last key.
  std::string Type(std::string_view bytes) {
    std::vector<Key> keys;
    decoder_.Feed(bytes, &keys);
    std::string out;
    for (const Key& key : keys) {
      out.clear();
      if (editor_.Apply(key) == LineEditor::Result::kCommitted) {
        screen_.Commit(editor_.committed(), editor_, &out);
      } else {
        screen_.DrawInput(editor_, &out);
      }
    }
    return Escape(out);
  }

  std::string Show(std::string_view text) {
    std::string out;
    screen_.Frame(text, editor_, &out);
    return Escape(out);
  }

  std::string Resize(int columns) {
    std::string out;
    screen_.Resize(columns, editor_, &out);
    return Escape(out);
  }

  std::string Resume(int columns) {
    std::string out;
    screen_.Resume(columns, editor_, &out);
    return Escape(out);
  }

  std::string Notice(std::string_view line) {
    std::string out;
    screen_.Notice(line, editor_, &out);
    return Escape(out);
  }

  void SetMark(std::string_view mark) { screen_.SetMark(mark); }

  std::string Clear() {
    std::string out;
    screen_.Clear(editor_, &out);
    return Escape(out);
  }

 private:
  KeyDecoder decoder_;
  LineEditor editor_;
  Screen screen_;
};

std::string E(std::string_view bytes) { return Escape(bytes); }

TEST(Screen, DrawsTheInputLineWithItsCursor) {
  Term t(20);
  EXPECT_EQ(t.Type("abc"), E("\rabc\x1b[K"));
  EXPECT_EQ(t.Type("\x1b[D"), E("\rabc\x1b[K\r\x1b[2C"));
  EXPECT_EQ(t.Type("\x01"), E("\rabc\x1b[K\r"));
  EXPECT_EQ(t.Type("中"), E("\r中abc\x1b[K\r\x1b[2C"));  // two columns
  EXPECT_EQ(t.Type("e\xcc\x81"), E("\r中e\xcc\x81"
                                   "abc\x1b[K\r\x1b[3C"));
}

TEST(Screen, OutputGoesAboveTheInputLineInOneFrame) {
  Term t(20);
  t.Type("half a li");
  // Three lines at once: one erase, the lines, one redraw.
  EXPECT_EQ(t.Show("one\ntwo\nthree\n"),
            E("\r\x1b[Kone\ntwo\nthree\n\rhalf a li\x1b[K"));
  // The cursor comes back where it was.
  t.Type("\x1b[D\x1b[D");
  EXPECT_EQ(t.Show("x\n"), E("\r\x1b[Kx\n\rhalf a li\x1b[K\r\x1b[7C"));
  // Nothing arrived: the line is just drawn again.
  EXPECT_EQ(t.Show(""), E("\r\x1b[K\rhalf a li\x1b[K\r\x1b[7C"));
}

TEST(Screen, ALineInPiecesShowsUnbroken) {
  Term t(20);
  t.Type("ab");
  // Shown at once, ended on screen so that the input line stays below:
  // down a row in the same column, which is saved.
  EXPECT_EQ(t.Show("alice: hel"), E("\r\x1b[Kalice: hel\x1b"
                                    "D\x1b"
                                    "7\rab\x1b[K"));
  // The rest goes on where it stopped: the saved column, one row up,
  // whatever width the terminal gave the text.
  EXPECT_EQ(t.Show("lo th"), E("\r\x1b[K\x1b"
                               "8\x1b[Alo th\x1b"
                               "D\x1b"
                               "7\rab\x1b[K"));
  EXPECT_EQ(t.Show("ere\nbob: "), E("\r\x1b[K\x1b"
                                    "8\x1b[Aere\nbob: \x1b"
                                    "D\x1b"
                                    "7\rab\x1b[K"));
  EXPECT_EQ(t.Show("hi\n"), E("\r\x1b[K\x1b"
                              "8\x1b[Ahi\n\rab\x1b[K"));
  EXPECT_EQ(t.Show("next\n"), E("\r\x1b[Knext\n\rab\x1b[K"));
}

// Where the output stops at the right edge, the terminal goes on at the
// start of the next row, the input line's: no going back then.
TEST(Screen, FollowsTheColumnsTheTerminalWill) {
  struct Case {
    int columns;
    std::string partial;
    bool at_edge;
  };
  const std::vector<Case> cases = {
      {10, "abcdefghijkl", false},  // wrapped once
      {10, "abcdefghij", true},
      {5, "中文中", false},  // a wide one wraps whole
      {6, "中文中", true},
      {20, "a\tb", false},
      {8, "a\tb", true},  // to the tab stop, then to the edge
      {3, "abc\rX", false},
      {4, "x\x1b[1mbol\x1b[0m", true},  // colour takes none
      {4,
       "\xff\xe4\xbd"
       "z",
       false},                              // each U+FFFD takes one
      {2, "e\xcc\x81\xe2\x80\x8b", false},  // marks take none
      {3, "done\nabc", true},
      // An emoji family and a Hangul syllable in jamo: two columns each.
      {11, "flooder: \U0001F468\u200D\U0001F469\u200D\U0001F467", true},
      {12, "flooder: \U0001F468\u200D\U0001F469\u200D\U0001F467", false},
      {4, "ab\u1100\u1161\u11A8", true},
  };
  const std::string restore =
      "\x1b"
      "8\x1b[A";
  for (const Case& c : cases) {
    Term t(c.columns);
    t.Show(c.partial);
    EXPECT_EQ(t.Show("!\n"),
              E("\r\x1b[K" + (c.at_edge ? "" : restore) + "!\n\r\x1b[K"))
        << "width " << c.columns << " partial " << Escape(c.partial);
  }
}

TEST(Screen, ColoursStayWithTheOutput) {
  Term t(20);
  t.Type("me");
  // Reset before the input line; set again for the rest.
  EXPECT_EQ(t.Show("\x1b[31mred"), E("\r\x1b[K\x1b[31mred\x1b[m\x1b"
                                     "D\x1b"
                                     "7\rme\x1b[K"));
  EXPECT_EQ(t.Show(" still\n"), E("\r\x1b[K\x1b"
                                  "8\x1b[A\x1b[31m still\n\x1b[m\rme\x1b[K"));
  EXPECT_EQ(t.Show("\x1b[1mx\x1b[0m\n"),
            E("\r\x1b[K\x1b[31m\x1b[1mx\x1b[0m\n\rme\x1b[K"));
  EXPECT_EQ(t.Show("plain\n"), E("\r\x1b[Kplain\n\rme\x1b[K"));
}

TEST(Screen, EnterLeavesTheLineWhereItWasTyped) {
  Term t(10);
  t.Show("partial");
  // Longer than the row: written whole, the terminal wraps it as it
  // wrapped the echo of old.
  t.Type("hello world, all");
  EXPECT_EQ(t.Type("\r"), E("\r\x1b[Khello world, all\n\r\x1b[K"));
  // What comes after the partial output now starts on a row of its own.
  EXPECT_EQ(t.Show("!\n"), E("\r\x1b[K!\n\r\x1b[K"));
}

TEST(Screen, ALongLineScrollsSideways) {
  Term t(6);  // five columns for text, the last one stays empty
  EXPECT_EQ(t.Type("abcde"), E("\rabcde\x1b[K"));
  // Text scrolled off is marked at the edge it left by.
  EXPECT_EQ(t.Type("f"), E("\r<cdef\x1b[K"));
  EXPECT_EQ(t.Type("gh"), E("\r<efgh\x1b[K"));
  // Moving left within view keeps the view.
  EXPECT_EQ(t.Type("\x1b[D\x1b[D\x1b[D"), E("\r<efgh\x1b[K\r\x1b[2C"));
  // Past its left edge the view follows the cursor.
  EXPECT_EQ(t.Type("\x1b[D\x1b[D\x1b[D"), E("\r<cde>\x1b[K\r\x1b[C"));
  EXPECT_EQ(t.Type("\x01"), E("\rabcd>\x1b[K\r"));
  EXPECT_EQ(t.Type("\x05"), E("\r<efgh\x1b[K"));
  // A line that fits again is shown from its start.
  EXPECT_EQ(t.Type("\x15xy"), E("\rxy\x1b[K"));
}

TEST(Screen, AWideCharacterIsNeverSplitAtAnEdge) {
  Term t(6);
  EXPECT_EQ(t.Type("ab中文"), E("\r<中文\x1b[K"));
  EXPECT_EQ(t.Type("\x01"), E("\rab中>\x1b[K\r"));
  EXPECT_EQ(t.Type("\x05\x7f\x7f"
                   "c中文"),
            E("\r<中文\x1b[K"));
  EXPECT_EQ(t.Type("d"), E("\r<文d\x1b[K"));
  // What a person sees as one character is one: a family joined by ZWJ
  // and a flag take two columns each, like a single emoji.
  Term u(8);
  EXPECT_EQ(u.Type("\U0001F468\u200D\U0001F469\u200D\U0001F467"
                   "\U0001F1EB\U0001F1F7a"),
            E("\r\U0001F468\u200D\U0001F469\u200D\U0001F467"
              "\U0001F1EB\U0001F1F7a\x1b[K"));
  EXPECT_EQ(u.Type("\x1b[D\x1b[D"),
            E("\r\U0001F468\u200D\U0001F469\u200D\U0001F467"
              "\U0001F1EB\U0001F1F7a\x1b[K\r\x1b[2C"));
}

// However narrow the window, nothing is written past its edge: the
// terminal never wraps the line.
TEST(Screen, ANarrowWindowShowsWhatFits) {
  struct Case {
    int columns;
    std::string keys;
    std::string drawn;
  } cases[] = {
      {1, "abc", "\r\x1b[K"},
      {2, "abc", "\rc\x1b[K"},
      {2, "ab\x01", "\ra\x1b[K\r"},
      {2, "a中", "\r\x1b[K"},  // a wide one does not fit
      {3, "a中", "\r中\x1b[K"},
      {3, "abc\x01", "\rab\x1b[K\r"},  // no room for markers
  };
  for (const Case& c : cases) {
    Term t(c.columns);
    EXPECT_EQ(t.Type(c.keys), E(c.drawn))
        << c.columns << " columns, " << Escape(c.keys);
  }
}

TEST(Screen, AResizeDrawsTheLineAnew) {
  Term t(20);
  t.Type("abcdefghij");
  t.Show("partial");
  // Rewrapped at six columns, the line took two rows, the cursor on the
  // second; without rewrapping, the row above holds received text. Only
  // the cursor's row is erased, whatever the width.
  EXPECT_EQ(t.Resize(6), E("\r\x1b[J\r<ghij\x1b[K"));
  // Where the output stopped is not trusted after the terminal
  // rearranged its rows: the rest starts on a row of its own.
  EXPECT_EQ(t.Show("!\n"), E("\r\x1b[K!\n\r<ghij\x1b[K"));
  EXPECT_EQ(t.Resize(30), E("\r\x1b[J\rabcdefghij\x1b[K"));
  // One column: room for the cursor alone.
  EXPECT_EQ(t.Resize(1), E("\r\x1b[J\r\x1b[K"));
  t.Type("\x01");
  EXPECT_EQ(t.Resize(5), E("\r\x1b[J\rabc>\x1b[K\r"));
}

TEST(Screen, AfterAStopTheLineIsDrawnAgain) {
  Term t(20);
  t.Type("abcdefghij");
  t.Show("partial");
  EXPECT_EQ(t.Resume(8), E("\r\x1b[K\r<efghij\x1b[K"));
  EXPECT_EQ(t.Show("!\n"), E("\r\x1b[K!\n\r<efghij\x1b[K"));
}

TEST(Screen, ClearStartsAtTheTop) {
  Term t(20);
  t.Type("ab\x1b[D");
  t.Show("partial");
  EXPECT_EQ(t.Clear(), E("\x1b[H\x1b[2J\rab\x1b[K\r\x1b[C"));
  EXPECT_EQ(t.Show("!\n"), E("\r\x1b[K!\n\rab\x1b[K\r\x1b[C"));
}

TEST(Screen, ANoticeStandsOnARowOfItsOwnAndTheMarkStays) {
  Term t(30);
  t.Type("ab\x1b[D");
  t.Show("alice: hel");
  // The unfinished row is ended first, where it stopped.
  EXPECT_EQ(t.Notice("gone"), E("\r\x1b[K\x1b"
                                "8\x1b[A\ngone\n\rab\x1b[K\r\x1b[C"));
  t.SetMark("[x] ");
  EXPECT_EQ(t.Notice("again"), E("\r\x1b[Kagain\n\r[x] ab\x1b[K\r\x1b[5C"));
  EXPECT_EQ(t.Type("\x05"
                   "c"),
            E("\r[x] abc\x1b[K"));
  EXPECT_EQ(t.Show("!\n"), E("\r\x1b[K!\n\r[x] abc\x1b[K"));
  // The mark scrolls nothing: the text beside it does.
  EXPECT_EQ(t.Resize(14), E("\r\x1b[J\r[x] abc\x1b[K"));
  t.Type("defghij");
  EXPECT_EQ(t.Type("k"), E("\r[x] <defghijk\x1b[K"));
  // Where it would leave too little room for typing, it is left out.
  t.Type("\x01");
  EXPECT_EQ(t.Resize(12), E("\r\x1b[J\rabcdefghijk\x1b[K\r"));
}

}  // namespace
