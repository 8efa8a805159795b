// Answers as a script reads them, and where they end.

#include "server/control/control_answer.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace {

// Checks the exact text, then walks it line by line as a client would, to show that the end is
// found where it should be.
TEST(ControlAnswer, Format) {
  struct Case {
    std::string what;
    ControlAnswer answer;
    std::string expected;
  };
  // The last case has kinds that look like final lines; the tab after them is what keeps them
  // rows.
  std::vector<Case> cases = {
      {"nothing to list", {{}, Status()}, "ok\n"},
      {"an error",
       {{}, Status::Error("no user called carol")},
       "error: no user called carol\n"},
      {"an error kept on one line",
       {{}, Status::Error("two\nlines\tand a tab")},
       "error: two lines and a tab\n"},
      {"rows, then the end",
       {{{"user", {"carol", "192.0.2.7:40312"}}, {"user", {"dave", "::1"}}},
        Status()},
       "user\tcarol\t192.0.2.7:40312\nuser\tdave\t::1\nok\n"},
      {"fields escaped",
       {{{"ban", {"192.0.2.7", "a\tb\nc\\d\re"}}}, Status()},
       "ban\t192.0.2.7\ta\\tb\\nc\\\\d\\re\nok\n"},
      {"a row named ok is still a row",
       {{{"ok", {}}, {"error: x", {}}}, Status()},
       "ok\t\nerror: x\t\nok\n"},
  };
  for (const Case& c : cases) {
    std::string text = FormatAnswer(c.answer);
    EXPECT_EQ(text, c.expected) << c.what;
    // A reader stops at the final line and nowhere before it.
    size_t start = 0, lines = 0, end = 0;
    while (start < text.size()) {
      size_t nl = text.find('\n', start);
      ++lines;
      // The line is cut without its line feed, as KindOfAnswerLine expects.
      if (KindOfAnswerLine(text.substr(start, nl - start)) !=
          AnswerLine::kRow) {
        // Lines count from 1, so two rows put the final line at 3.
        end = lines;
        break;
      }
      start = nl + 1;
    }
    // Without a final line `end` stays 0, which can never equal the row count plus one.
    EXPECT_EQ(end, c.answer.rows.size() + 1) << c.what;
  }
}

TEST(ControlAnswer, KindOfLine) {
  EXPECT_EQ(KindOfAnswerLine("ok"), AnswerLine::kOk);
  EXPECT_EQ(KindOfAnswerLine("error: bad"), AnswerLine::kError);
  EXPECT_EQ(KindOfAnswerLine("user\tcarol"), AnswerLine::kRow);
  EXPECT_EQ(KindOfAnswerLine("okay"), AnswerLine::kError);  // not "ok"
}

TEST(ControlAnswer, Unescape) {
  struct Case {
    std::string field;
    bool ok;
    // Not looked at when `ok` is false.
    std::string text;
  };
  const std::vector<Case> cases = {
      {"plain", true, "plain"},       {"a\\tb", true, "a\tb"},
      {"\\n\\r\\\\", true, "\n\r\\"}, {"", true, ""},
      {"end\\", false, ""},           {"\\x", false, ""},
      {"raw\ttab", false, ""},
  };
  for (const Case& c : cases) {
    std::string text;
    EXPECT_EQ(UnescapeField(c.field, &text), c.ok) << c.field;
    // A refused field may leave a decoded part behind, so the text is compared on success alone.
    if (c.ok) {
      EXPECT_EQ(text, c.text) << c.field;
      // The way back must give the same field, which holds as the good fields are written just as
      // EscapeField writes them.
      EXPECT_EQ(EscapeField(text), c.field) << c.field;
    }
  }
}

TEST(ControlAnswer, TimeText) {
  using std::chrono::seconds;
  EXPECT_EQ(TimeText(std::chrono::sys_seconds(seconds(0))),
            "1970-01-01T00:00:00Z");
  // The same moment the ban list test starts from, so its rows can be checked against this one.
  EXPECT_EQ(TimeText(std::chrono::sys_seconds(seconds(1798899374))),
            "2027-01-02T14:16:14Z");
}

}  // namespace
