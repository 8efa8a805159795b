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
#include "testsupport/tmux.h"

namespace {

using namespace text;

std::string Line(const char* text) {
  std::string line = text;
  if (!line.empty() && line.back() == '\n') line.pop_back();
  return line;
}

// What a person sees, in plain text and over TLS alike.
class ServerInTerminal : public ::testing::TestWithParam<Wire> {};

TEST_P(ServerInTerminal, ClientShowsMenuPromptsAndChineseMessages) {
  std::string binary = Tmux::Find();
  if (binary.empty()) {
    GTEST_SKIP() << "tmux is not installed (apt-get install tmux); the "
                    "terminal test needs it";
  }
  ServerProcess server(GetParam());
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
  tmux.Start(command, 120, 40);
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

INSTANTIATE_TEST_SUITE_P(Wires, ServerInTerminal,
                         ::testing::Values(Wire::kPlain, Wire::kTls),
                         [](const auto& info) { return WireName(info.param); });

}  // namespace
