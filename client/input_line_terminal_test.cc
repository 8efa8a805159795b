// The input line in a real terminal (tmux) against the real server: what
// a person sees while others talk, what is sent, and the terminal given
// back on every way out.

#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "testsupport/child_process.h"
#include "testsupport/client_session.h"
#include "testsupport/fake_server.h"
#include "testsupport/occurrences.h"
#include "testsupport/pyte_terminal.h"
#include "testsupport/server_process.h"
#include "testsupport/tmux.h"

namespace {

using namespace std::chrono_literals;

using namespace text;

class InputLineInTerminal : public ::testing::Test {
 protected:
  void SetUp() override {
    tmux_binary_ = Tmux::Find();
    if (tmux_binary_.empty()) {
      GTEST_SKIP() << "tmux is not installed (apt-get install tmux); the "
                      "terminal tests need it";
    }
    ASSERT_TRUE(server_.started());
    char dir[] = "/tmp/chat-input-line-XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    dir_ = dir;
  }
  void TearDown() override {
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }

  // The client's command line, quoted for the pane's shell.
  std::string ClientCommand() {
    std::string command;
    for (const std::string& arg : server_.ClientArgs()) {
      command += "'" + arg + "' ";
    }
    return command;
  }

  // A file the pane's shell wrote, once it is complete (ends in a line
  // feed); "" at the deadline.
  std::string WaitForFile(const std::string& name) {
    auto deadline = std::chrono::steady_clock::now() + kDeadline;
    while (std::chrono::steady_clock::now() < deadline) {
      std::ifstream file(dir_ + "/" + name);
      std::stringstream content;
      content << file.rdbuf();
      std::string text = content.str();
      if (!text.empty() && text.back() == '\n') return text;
      std::this_thread::sleep_for(20ms);
    }
    return "";
  }

  // Starts alice's client in the pane, named alice; waits for the menu.
  void StartAlice(Tmux& tmux) {
    tmux.Start(ClientCommand(), 80, 24);
    ASSERT_TRUE(tmux.WaitForScreen("0.退出")) << tmux.Screen();
    tmux.Type("3");
    ASSERT_TRUE(tmux.WaitForScreen(Line(kRename))) << tmux.Screen();
    tmux.Type("alice");
    ASSERT_TRUE(tmux.WaitForScreen("you are now alice")) << tmux.Screen();
  }

  // Bob, a client through pipes, in public chat.
  void StartBob(ChildProcess& bob) {
    ASSERT_TRUE(bob.WaitForOutput("0.退出\n"));
    bob.Write("3\nbob\n");
    ASSERT_TRUE(bob.WaitForOutput("you are now bob\n"));
    bob.Write("1\n");
    ASSERT_TRUE(bob.WaitForOutput(kPublic));
  }

  std::string tmux_binary_;
  ServerProcess server_;
  std::string dir_;
};

TEST_F(InputLineInTerminal, HalfTypedLineStaysWholeBelowArrivingMessages) {
  Tmux tmux(tmux_binary_);
  StartAlice(tmux);
  ChildProcess bob(server_.ClientArgs());
  StartBob(bob);
  tmux.Type("1");
  ASSERT_TRUE(tmux.WaitForScreen(Line(kPublic))) << tmux.Screen();

  tmux.TypeText("half-typ");
  ASSERT_TRUE(tmux.WaitForCursorRow("half-typ", 8)) << tmux.Screen();
  bob.Write("first\nsecond\nthird\n");
  ASSERT_TRUE(tmux.WaitForScreen("bob: third")) << tmux.Screen();
  // The three messages, each whole on a row of its own, and right below
  // them the bottom row with exactly the half line, the cursor after it.
  ASSERT_TRUE(tmux.WaitForCursorRow("half-typ", 8)) << tmux.Screen();
  std::vector<std::string> rows = tmux.Rows();
  int cursor = tmux.CursorRow();
  ASSERT_GE(cursor, 3) << tmux.Screen();
  EXPECT_EQ(rows[cursor - 3], "bob: first") << tmux.Screen();
  EXPECT_EQ(rows[cursor - 2], "bob: second") << tmux.Screen();
  EXPECT_EQ(rows[cursor - 1], "bob: third") << tmux.Screen();
  for (size_t i = cursor + 1; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i], "") << tmux.Screen();
  }
  EXPECT_EQ(Occurrences(tmux.Screen(), "half-typ"), 1u) << tmux.Screen();

  size_t before = bob.Output().size();
  tmux.TypeText("ed-word");
  tmux.Press({"Enter"});
  ASSERT_TRUE(bob.WaitForOutput("alice: half-typed-word\n", before))
      << Escape(bob.Output().substr(before));
  // The line stays on the screen where it was typed.
  EXPECT_TRUE(tmux.WaitForScreen("bob: third\nhalf-typed-word\n"))
      << tmux.Screen();
  bob.Write("exit\n0\n");
  EXPECT_EQ(bob.Wait().code, 0);
  EXPECT_EQ(Occurrences(bob.Output().substr(before), "alice: "), 1u)
      << Escape(bob.Output().substr(before));
}

TEST_F(InputLineInTerminal, EditedAndRecalledLinesSendWhatTheScreenShowed) {
  Tmux tmux(tmux_binary_);
  StartAlice(tmux);
  ChildProcess bob(server_.ClientArgs());
  StartBob(bob);
  tmux.Type("1");
  ASSERT_TRUE(tmux.WaitForScreen(Line(kPublic))) << tmux.Screen();

  // Backspace takes the whole wide character; Left and an insert.
  tmux.TypeText("你好世");
  ASSERT_TRUE(tmux.WaitForCursorRow("你好世", 6)) << tmux.Screen();
  tmux.Press({"BSpace"});
  ASSERT_TRUE(tmux.WaitForCursorRow("你好", 4)) << tmux.Screen();
  tmux.TypeText("x");
  tmux.Press({"Left"});
  tmux.TypeText("界");
  ASSERT_TRUE(tmux.WaitForCursorRow("你好界x", 6)) << tmux.Screen();
  size_t before = bob.Output().size();
  tmux.Press({"Enter"});
  ASSERT_TRUE(bob.WaitForOutput("alice: 你好界x\n", before))
      << Escape(bob.Output().substr(before));

  // Up brings the line back, the cursor at its end, ready to edit.
  tmux.Press({"Up"});
  ASSERT_TRUE(tmux.WaitForCursorRow("你好界x", 7)) << tmux.Screen();
  tmux.Press({"BSpace"});
  tmux.TypeText("y");
  ASSERT_TRUE(tmux.WaitForCursorRow("你好界y", 7)) << tmux.Screen();
  tmux.Press({"Enter"});
  ASSERT_TRUE(bob.WaitForOutput("alice: 你好界y\n", before))
      << Escape(bob.Output().substr(before));
  bob.Write("exit\n0\n");
  EXPECT_EQ(bob.Wait().code, 0);
  EXPECT_EQ(Occurrences(bob.Output().substr(before), "alice: "), 2u)
      << Escape(bob.Output().substr(before));
}

TEST_F(InputLineInTerminal, TerminalIsGivenBackAsFoundOnEveryWayOut) {
  struct Case {
    const char* name;
    enum { kMenuExit, kTerm, kInterrupt, kSuspend } way;
    const char* status;  // as the shell saw it
  } cases[] = {
      {"0 at the menu", Case::kMenuExit, "0"},
      {"SIGTERM from outside", Case::kTerm, "143"},
      {"^C", Case::kInterrupt, "130"},
      {"^Z, fg, then 0 at the menu", Case::kSuspend, "0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* name : {"before", "stop_rc", "stopped", "after", "rc"}) {
      std::filesystem::remove(dir_ + "/" + name);
    }
    // Both readings in one non-interactive shell, which restores nothing
    // itself. `trap : INT` keeps the shell alive through ^C (its child
    // gets the default action); `set -m` puts the client in a job of its
    // own, which ^Z stops and `fg` continues.
    std::string script = "cd '" + dir_ + "'\ntrap : INT\n";
    if (c.way == Case::kSuspend) script += "set -m\n";
    script += "stty -g >before\n" + ClientCommand() + "\n";
    if (c.way == Case::kSuspend) {
      script += "echo $? >stop_rc\nstty -g >stopped\nfg\n";
    }
    script += "echo $? >rc\nstty -g >after\necho '[after]'\nexec sleep 600\n";
    std::ofstream(dir_ + "/script") << script;
    Tmux tmux(tmux_binary_);
    tmux.Start("sh '" + dir_ + "/script'", 80, 24);
    ASSERT_TRUE(tmux.WaitForScreen("0.退出")) << tmux.Screen();
    std::string before = WaitForFile("before");
    ASSERT_NE(before, "");

    tmux.TypeText("ab");
    ASSERT_TRUE(tmux.WaitForCursorRow("ab", 2)) << tmux.Screen();
    switch (c.way) {
      case Case::kMenuExit:
        tmux.Press({"BSpace", "BSpace"});
        tmux.Type("0");
        break;
      case Case::kTerm:
        ASSERT_EQ(::kill(tmux.ChildPid(), SIGTERM), 0);
        break;
      case Case::kInterrupt:
        tmux.Press({"C-c"});
        break;
      case Case::kSuspend:
        tmux.Press({"C-z"});
        EXPECT_EQ(WaitForFile("stop_rc"), "148\n");
        EXPECT_EQ(WaitForFile("stopped"), before);
        // Continued: the half line is drawn again, and keys work.
        ASSERT_TRUE(tmux.WaitForCursorRow("ab", 2)) << tmux.Screen();
        tmux.Press({"BSpace", "BSpace"});
        tmux.Type("0");
        break;
    }
    EXPECT_EQ(WaitForFile("after"), before);
    EXPECT_EQ(WaitForFile("rc"), c.status + std::string("\n"));
    // The cursor was left at the start of a clean line: the shell's next
    // output fills a row of its own, and the half line is gone.
    ASSERT_TRUE(tmux.WaitForScreen("[after]")) << tmux.Screen();
    std::vector<std::string> rows = tmux.Rows();
    EXPECT_EQ(std::count(rows.begin(), rows.end(), "[after]"), 1)
        << tmux.Screen();
    EXPECT_EQ(std::count(rows.begin(), rows.end(), "ab"), 0) << tmux.Screen();
  }
}

// A line of `n` characters that shows where it was cut: 0123456789012...
std::string Typed(int n) {
  std::string line;
  for (int i = 0; i < n; ++i) line.push_back(static_cast<char>('0' + i % 10));
  return line;
}

// What a 40-column window shows of `line` with the cursor at its end: 39
// columns at most, the last one kept empty; a line that does not fit is
// marked as scrolled off to the left.
std::string TailIn40(const std::string& line) {
  return line.size() <= 39 ? line : "<" + line.substr(line.size() - 38);
}

bool HasRow(const std::vector<std::string>& rows, const std::string& row) {
  return std::find(rows.begin(), rows.end(), row) != rows.end();
}

// Narrowing the window from 80 to 40 columns with a typed line shorter
// than, as long as, and longer than the new width. tmux rewraps the
// input line onto rows above the cursor; every received row stays whole,
// on the screen or in the history.
TEST_F(InputLineInTerminal, NarrowingNeverErasesReceivedRows) {
  for (int typed : {20, 40, 60}) {
    SCOPED_TRACE("typed " + std::to_string(typed));
    Tmux tmux(tmux_binary_);
    StartAlice(tmux);
    ChildProcess bob(server_.ClientArgs());
    StartBob(bob);
    tmux.Type("1");
    ASSERT_TRUE(tmux.WaitForScreen(Line(kPublic))) << tmux.Screen();
    bob.Write("one\ntwo\nthree\n");
    ASSERT_TRUE(tmux.WaitForScreen("bob: three")) << tmux.Screen();
    std::string line = Typed(typed);
    tmux.TypeText(line);
    ASSERT_TRUE(tmux.WaitForCursorRow(line, typed)) << tmux.Screen();

    tmux.Run({"resize-window", "-t", "chat", "-x", "40"});
    std::string tail = TailIn40(line);
    ASSERT_TRUE(tmux.WaitForCursorRow(tail, static_cast<int>(tail.size())))
        << tmux.Screen();
    std::string all = tmux.Run({"capture-pane", "-p", "-S", "-", "-t", "chat"});
    std::vector<std::string> rows;
    std::istringstream lines(all);
    for (std::string row; std::getline(lines, row);) {
      while (!row.empty() && row.back() == ' ') row.pop_back();
      rows.push_back(row);
    }
    for (const std::string& row :
         {std::string("you are now alice"), Line(kPublic),
          std::string("bob: one"), std::string("bob: two"),
          std::string("bob: three")}) {
      EXPECT_TRUE(HasRow(rows, row)) << row << "\n" << all;
    }
    bob.Write("exit\n0\n");
    EXPECT_EQ(bob.Wait().code, 0);
  }
}

// The same in a terminal that does not rewrap (pyte, like xterm): the
// input line is cut at the new edge, and the rows above it hold what was
// received.
TEST(InputLineInPyte, NarrowingNeverErasesReceivedRows) {
  if (!PyteTerminal::Available()) {
    GTEST_SKIP() << "pyte is not installed (apt-get install python3-pyte)";
  }
  for (int typed : {20, 40, 60}) {
    SCOPED_TRACE("typed " + std::to_string(typed));
    FakeServer server;
    PyteTerminal term(ClientArgs(server), 80, 24);
    ASSERT_TRUE(term.WaitForText("0.退出"));
    ASSERT_TRUE(server.WaitForClient());
    term.Type("1\r");
    ASSERT_TRUE(term.WaitForText(Line(kPublic)));
    server.Send("bob: one\nbob: two\nbob: three\n");
    ASSERT_TRUE(term.WaitForText("bob: three"));
    std::string line = Typed(typed);
    term.Type(line);
    auto cursor_row_is = [](const std::string& text) {
      return [text](const PyteTerminal::Screen& s) {
        return s.cursor_y >= 0 &&
               s.cursor_y < static_cast<int>(s.rows.size()) &&
               s.rows[s.cursor_y] == text &&
               s.cursor_x == static_cast<int>(text.size());
      };
    };
    PyteTerminal::Screen screen;
    ASSERT_TRUE(term.WaitFor(cursor_row_is(line), &screen)) << screen.Text();

    term.Resize(40, 24);
    ASSERT_TRUE(term.WaitFor(cursor_row_is(TailIn40(line)), &screen))
        << screen.Text();
    std::vector<std::string> expected = {Line(kConnected), "0.退出",
                                         Line(kPublic),    "bob: one",
                                         "bob: two",       "bob: three"};
    for (const std::string& row : expected) {
      EXPECT_TRUE(HasRow(screen.rows, row)) << row << "\n" << screen.Text();
    }
    // Right above the input line, the last row received.
    ASSERT_GE(screen.cursor_y, 1);
    EXPECT_EQ(screen.rows[screen.cursor_y - 1], "bob: three") << screen.Text();
  }
}

// ^Z and fg, 20 times, with the client under a wrapper that does not
// exec it (a shell that still has work after it): the wrapper stops at
// once and the shell may take the terminal before the client has given
// it back. Each time, the client runs again and the menu answers.
TEST_F(InputLineInTerminal, StopAndContinueUnderAWrapper) {
  constexpr int kRounds = 20;
  std::string script = "cd '" + dir_ +
                       "'\nset -m\n"
                       "sh -c '\"$@\"; echo wrapper ended' wrapper " +
                       ClientCommand() + "\ni=1\nwhile [ $i -le " +
                       std::to_string(kRounds) +
                       " ]; do echo \"stopped $i.\"; fg >/dev/null; "
                       "i=$((i+1)); done\nexec sleep 600\n";
  std::ofstream(dir_ + "/script") << script;
  Tmux tmux(tmux_binary_);
  tmux.Start("sh '" + dir_ + "/script'", 80, 24);
  ASSERT_TRUE(tmux.WaitForScreen("0.退出")) << tmux.Screen();
  for (int round = 1; round <= kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    tmux.Press({"C-z"});
    std::string stopped = "stopped " + std::to_string(round) + ".";
    ASSERT_TRUE(tmux.WaitForScreen(stopped)) << tmux.Screen();
    // Running again: keys reach the line, and the menu answers.
    tmux.TypeText("7");
    ASSERT_TRUE(tmux.WaitForCursorRow("7", 1)) << tmux.Screen();
    tmux.Press({"Enter"});
    auto deadline = std::chrono::steady_clock::now() + kDeadline;
    bool answered = false;
    while (!answered && std::chrono::steady_clock::now() < deadline) {
      std::string screen = tmux.Screen();
      size_t at = screen.find(stopped);
      size_t refused = screen.find(Line(kRange), at);
      answered = at != std::string::npos && refused != std::string::npos &&
                 screen.find("0.退出", refused) != std::string::npos;
      if (!answered) std::this_thread::sleep_for(20ms);
    }
    ASSERT_TRUE(answered) << tmux.Screen();
  }
  tmux.Type("0");
  EXPECT_TRUE(tmux.WaitForScreen("wrapper ended")) << tmux.Screen();
}

// The same wrapper under an interactive bash, 20 times a new client: ^Z,
// fg, then 0. Each time the terminal must be left exactly as the wrapper
// had it before the client started, read inside the wrapper: bash puts
// its own settings back at its prompt, which would hide a client that
// gives back the wrong ones.
TEST_F(InputLineInTerminal,
       StopContinueAndEndUnderAWrapperGiveItsSettingsBack) {
  constexpr int kRounds = 20;
  Tmux tmux(tmux_binary_);
  tmux.Start("cd '" + dir_ +
                 "' && exec env HISTFILE=/dev/null PS1='$ ' "
                 "bash --norc --noprofile -i",
             100, 24);
  ASSERT_TRUE(tmux.WaitForScreen("$")) << tmux.Screen();
  // Whether the screen shows `text` after `marker`, waiting for it.
  auto shows_after = [&](const std::string& marker, const std::string& text) {
    auto deadline = std::chrono::steady_clock::now() + kDeadline;
    while (std::chrono::steady_clock::now() < deadline) {
      std::string screen = tmux.Screen();
      size_t at = screen.find(marker);
      if (at != std::string::npos &&
          screen.find(text, at + marker.size()) != std::string::npos) {
        return true;
      }
      std::this_thread::sleep_for(20ms);
    }
    return false;
  };
  for (int round = 1; round <= kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::string n = std::to_string(round);
    std::string marker = "round " + n + ".";
    tmux.Type("clear; echo '" + marker + "'; sh -c 'stty -g >before." + n +
              "; \"$@\"; stty -g >after." + n + "' wrapper " + ClientCommand());
    ASSERT_TRUE(shows_after(marker, "0.退出")) << tmux.Screen();
    tmux.Press({"C-z"});
    ASSERT_TRUE(shows_after(marker, "Stopped")) << tmux.Screen();
    tmux.Type("fg");
    tmux.TypeText("7");
    ASSERT_TRUE(tmux.WaitForCursorRow("7", 1)) << tmux.Screen();
    tmux.Press({"BSpace"});
    tmux.Type("0");
    std::string after = WaitForFile("after." + n);
    ASSERT_FALSE(after.empty()) << tmux.Screen();
    EXPECT_EQ(after, WaitForFile("before." + n));
  }
}

// A line that comes in two reads, split after an emoji family that the
// terminal draws in two columns: the rest goes on right after it, with no
// gap, whatever width the client would have counted.
const std::string kFamily =
    "\xf0\x9f\x91\xa8\xe2\x80\x8d\xf0\x9f\x91\xa9\xe2\x80\x8d\xf0"
    "\x9f\x91\xa7";
const std::string kFirstPiece = "flooder: " + kFamily;
const std::string kWholeLine = kFirstPiece + "|tail";

TEST_F(InputLineInTerminal, ALineInTwoReadsGoesOnWhereTheTerminalLeftIt) {
  FakeServer server;
  std::string command;
  for (const std::string& arg : ClientArgs(server)) command += "'" + arg + "' ";
  Tmux tmux(tmux_binary_);
  tmux.Start(command, 80, 24);
  ASSERT_TRUE(tmux.WaitForScreen("0.退出")) << tmux.Screen();
  ASSERT_TRUE(server.WaitForClient());
  tmux.TypeText("ab");
  ASSERT_TRUE(tmux.WaitForCursorRow("ab", 2)) << tmux.Screen();
  server.Send(kFirstPiece);
  ASSERT_TRUE(tmux.WaitForScreen(kFirstPiece)) << tmux.Screen();
  server.Send("|tail\n");
  ASSERT_TRUE(tmux.WaitForScreen("|tail")) << tmux.Screen();
  std::vector<std::string> rows = tmux.Rows();
  EXPECT_TRUE(HasRow(rows, kWholeLine)) << tmux.Screen();
  EXPECT_TRUE(tmux.WaitForCursorRow("ab", 2)) << tmux.Screen();
}

TEST(InputLineInPyte, ALineInTwoReadsGoesOnWhereTheTerminalLeftIt) {
  if (!PyteTerminal::Available()) {
    GTEST_SKIP() << "pyte is not installed (apt-get install python3-pyte)";
  }
  FakeServer server;
  PyteTerminal term(ClientArgs(server), 80, 24);
  ASSERT_TRUE(term.WaitForText("0.退出"));
  ASSERT_TRUE(server.WaitForClient());
  term.Type("ab");
  ASSERT_TRUE(term.WaitForText("ab"));
  server.Send(kFirstPiece);
  // pyte keeps only the family's first emoji, in two columns.
  PyteTerminal::Screen screen;
  std::string first_row;
  ASSERT_TRUE(term.WaitFor(
      [&](const PyteTerminal::Screen& s) {
        for (const std::string& row : s.rows) {
          if (row.rfind("flooder: ", 0) == 0) first_row = row;
        }
        return !first_row.empty();
      },
      &screen))
      << screen.Text();
  server.Send("|tail\n");
  EXPECT_TRUE(term.WaitFor(
      [&](const PyteTerminal::Screen& s) {
        return HasRow(s.rows, first_row + "|tail") && s.cursor_y >= 0 &&
               s.rows[s.cursor_y] == "ab" && s.cursor_x == 2;
      },
      &screen))
      << screen.Text();
}

// Typing in a window one or two columns wide scrolls nothing and leaves
// no pieces behind once the window is wide again.
TEST_F(InputLineInTerminal, AVeryNarrowWindowShowsWhatFits) {
  for (int columns : {1, 2}) {
    SCOPED_TRACE(std::to_string(columns) + " columns");
    Tmux tmux(tmux_binary_);
    StartAlice(tmux);
    tmux.Type("1");
    ASSERT_TRUE(tmux.WaitForScreen(Line(kPublic))) << tmux.Screen();
    tmux.Run({"resize-window", "-t", "chat", "-x", std::to_string(columns)});
    ASSERT_TRUE(tmux.WaitForCursorRow("", 0)) << tmux.Screen();
    std::vector<std::string> before = tmux.Rows();
    int row = tmux.CursorRow();
    tmux.TypeText("hello");
    ASSERT_TRUE(tmux.WaitForCursorRow(columns == 1 ? "" : "o", columns - 1))
        << tmux.Screen();
    std::this_thread::sleep_for(100ms);  // any scrolling would be done
    EXPECT_EQ(tmux.CursorRow(), row);
    std::vector<std::string> after = tmux.Rows();
    ASSERT_EQ(after.size(), before.size());
    after[row] = before[row];  // the input line's own row
    EXPECT_EQ(after, before) << tmux.Screen();

    tmux.Run({"resize-window", "-t", "chat", "-x", "80"});
    ASSERT_TRUE(tmux.WaitForCursorRow("hello", 5)) << tmux.Screen();
    std::vector<std::string> rows = tmux.Rows();
    int cursor = tmux.CursorRow();
    ASSERT_GE(cursor, 1);
    EXPECT_EQ(rows[cursor - 1], Line(kPublic)) << tmux.Screen();
    for (size_t i = cursor + 1; i < rows.size(); ++i) {
      EXPECT_EQ(rows[i], "") << tmux.Screen();
    }
  }
}

// The server going away is told on the screen at once, above the line
// being typed, which is marked until the client has connected again.
TEST_F(InputLineInTerminal, TheEndOfTheConnectionIsToldAndTheLineMarked) {
  FakeServer server;
  std::string command;
  for (const std::string& arg : ClientArgs(server)) command += "'" + arg + "' ";
  Tmux tmux(tmux_binary_);
  tmux.Start(command, 80, 24);
  ASSERT_TRUE(tmux.WaitForScreen("0.退出")) << tmux.Screen();
  ASSERT_TRUE(server.WaitForClient());
  tmux.Type("1");
  ASSERT_TRUE(tmux.WaitForScreen(Line(kPublic))) << tmux.Screen();
  server.Send("flooder: a line cut sh");
  tmux.TypeText("half");
  ASSERT_TRUE(tmux.WaitForCursorRow("half", 4)) << tmux.Screen();
  server.Close();
  const std::string waiting = "[disconnected, next try in 1 s] half";
  ASSERT_TRUE(tmux.WaitForCursorRow(waiting, waiting.size())) << tmux.Screen();
  std::vector<std::string> rows = tmux.Rows();
  int cursor = tmux.CursorRow();
  ASSERT_GE(cursor, 2);
  EXPECT_EQ(rows[cursor - 2], "flooder: a line cut sh") << tmux.Screen();
  EXPECT_EQ(rows[cursor - 1], "connection closed by the server")
      << tmux.Screen();

  // Connected again (to the listener the fake server keeps open): told
  // once, and the mark gone from the half-typed line.
  ASSERT_TRUE(tmux.WaitForCursorRow("half", 4)) << tmux.Screen();
  rows = tmux.Rows();
  cursor = tmux.CursorRow();
  ASSERT_GE(cursor, 1);
  EXPECT_EQ(rows[cursor - 1],
            "reconnected to 127.0.0.1:" + std::to_string(server.port()))
      << tmux.Screen();
  tmux.Press({"C-u", "C-d"});  // back to the menu
  ASSERT_TRUE(tmux.WaitForScreen("0.退出\n")) << tmux.Screen();
  ASSERT_TRUE(tmux.WaitForCursorRow("", 0)) << tmux.Screen();
  EXPECT_EQ(Occurrences(tmux.Screen(), "connection closed"), 1u)
      << tmux.Screen();
  EXPECT_EQ(Occurrences(tmux.Screen(), "reconnected to"), 1u) << tmux.Screen();
}

}  // namespace
