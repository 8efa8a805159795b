// The client in a real terminal (tmux) against the real server: what a
// person sees on the screen.

#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "testsupport/child_process.h"
#include "testsupport/client_session.h"
#include "testsupport/server_process.h"

namespace {

using namespace text;

// The full path of `program` on PATH, or "" if it is not there.
std::string FindOnPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  size_t start = 0;
  for (;;) {
    size_t end = dirs.find(':', start);
    std::string dir = dirs.substr(start, end - start);
    std::string candidate = (dir.empty() ? "." : dir) + "/" + program;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    if (end == std::string::npos) return "";
    start = end + 1;
  }
}

// A tmux server of our own (its own socket name), killed at the end.
class Tmux {
 public:
  explicit Tmux(std::string binary)
      : binary_(std::move(binary)),
        socket_("chat-test-" + std::to_string(::getpid())) {}
  ~Tmux() { Run({"kill-server"}); }

  // Runs one tmux command; its standard output.
  std::string Run(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"/usr/bin/env", "-u",    "TMUX",
                                     "LANG=C.UTF-8", binary_, "-u",
                                     "-L",           socket_};
    argv.insert(argv.end(), args.begin(), args.end());
    ChildProcess tmux(argv);
    tmux.Wait();
    return tmux.Output();
  }

  std::string Screen() { return Run({"capture-pane", "-p", "-t", "chat"}); }

  // Polls the screen until it shows `text`, for at most 10 s.
  bool WaitForScreen(const std::string& text) {
    auto deadline = std::chrono::steady_clock::now() + kDeadline;
    while (std::chrono::steady_clock::now() < deadline) {
      if (Screen().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }

  void Type(const std::string& keys) {
    Run({"send-keys", "-t", "chat", "-l", keys});
    Run({"send-keys", "-t", "chat", "Enter"});
  }

 private:
  std::string binary_;
  std::string socket_;
};

std::string Line(const char* text) {
  std::string line = text;
  if (!line.empty() && line.back() == '\n') line.pop_back();
  return line;
}

TEST(ServerInTerminal, ClientShowsMenuPromptsAndChineseMessages) {
  std::string binary = FindOnPath("tmux");
  if (binary.empty()) {
    GTEST_SKIP() << "tmux is not installed (apt-get install tmux); the "
                    "terminal test needs it";
  }
  ServerProcess server;
  ASSERT_TRUE(server.started());
  ChildProcess bob(server.ClientArgs());
  ASSERT_TRUE(bob.WaitForOutput("0.退出\n"));
  bob.Write("3\nbob\n");
  ASSERT_TRUE(bob.WaitForOutput("you are now bob\n"));

  Tmux tmux(binary);
  std::string command;
  for (const std::string& arg : server.ClientArgs()) {
    command += "'" + arg + "' ";  // for the pane's shell
  }
  tmux.Run(
      {"new-session", "-d", "-s", "chat", "-x", "120", "-y", "40", command});
  ASSERT_TRUE(tmux.WaitForScreen(Line(kConnected))) << tmux.Screen();
  // The server's notice of our arrival may come between the menu's lines.
  for (const char* line :
       {"1.公聊模式\n", "2.私聊模式\n", "3.更新用户名\n", "0.退出\n"}) {
    ASSERT_TRUE(tmux.WaitForScreen(line)) << tmux.Screen();
  }

  tmux.Type("3");
  ASSERT_TRUE(tmux.WaitForScreen(Line(kRename))) << tmux.Screen();
  tmux.Type("alice");
  ASSERT_TRUE(tmux.WaitForScreen("you are now alice")) << tmux.Screen();
  ASSERT_TRUE(bob.WaitForOutput(" is now alice\n"));

  tmux.Type("1");
  ASSERT_TRUE(tmux.WaitForScreen(Line(kPublic))) << tmux.Screen();
  bob.Write("1\n你好世界\n");
  EXPECT_TRUE(tmux.WaitForScreen("\nbob: 你好世界\n")) << tmux.Screen();

  tmux.Type("こんにちは");
  EXPECT_TRUE(bob.WaitForOutput("alice: こんにちは\n"));
  EXPECT_TRUE(tmux.WaitForScreen("こんにちは\n" + Line(kPublic)))
      << tmux.Screen();

  tmux.Type("exit");
  tmux.Type("0");
  EXPECT_TRUE(bob.WaitForOutput("alice left\n"));
}

}  // namespace
