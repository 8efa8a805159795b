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
#include "testsupport/occurrences.h"
#include "testsupport/server_process.h"
#include "testsupport/tmux.h"

namespace {

using namespace std::chrono_literals;

using namespace text;

std::string Line(const char* text) {
  std::string line = text;
  if (!line.empty() && line.back() == '\n') line.pop_back();
  return line;
}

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

// The process id of the pane shell's child: the client.
pid_t ClientPid(Tmux& tmux) {
  pid_t shell = tmux.PanePid();
  auto deadline = std::chrono::steady_clock::now() + kDeadline;
  std::string path = "/proc/" + std::to_string(shell) + "/task/" +
                     std::to_string(shell) + "/children";
  while (std::chrono::steady_clock::now() < deadline) {
    std::ifstream children(path);
    pid_t pid = 0;
    if (children >> pid && pid > 0) return pid;
    std::this_thread::sleep_for(20ms);
  }
  return -1;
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
        ASSERT_EQ(::kill(ClientPid(tmux), SIGTERM), 0);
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

}  // namespace
