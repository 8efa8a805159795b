// Connecting again at the input line, against the real server stopped
// and started again, and a fake one that goes away; and nothing of it
// through pipes.

#include <signal.h>

#include <chrono>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "testsupport/child_process.h"
#include "testsupport/client_session.h"
#include "testsupport/fake_server.h"
#include "testsupport/occurrences.h"
#include "testsupport/server_process.h"
#include "testsupport/tmux.h"

namespace {

using namespace std::chrono_literals;

using namespace text;

class Reconnection : public ::testing::Test {
 protected:
  void SetUp() override { tmux_binary_ = Tmux::Find(); }

  // Bob, a client through pipes, in public chat.
  void StartBob(ChildProcess& bob) {
    ASSERT_TRUE(bob.WaitForOutput("0.退出\n"));
    bob.Write("3\nbob\n");
    ASSERT_TRUE(bob.WaitForOutput("you are now bob\n"));
    bob.Write("1\n");
    ASSERT_TRUE(bob.WaitForOutput(kPublic));
  }

  std::string tmux_binary_;
};

// The lines a pipe client (bob) got from `prefix` ("alice: "), in order.
std::vector<std::string> LinesFrom(const std::string& output,
                                   const std::string& prefix) {
  std::vector<std::string> lines;
  std::istringstream in(output);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(prefix, 0) == 0) lines.push_back(line.substr(prefix.size()));
  }
  return lines;
}

// The server stopped and started again on the same port while alice, at
// the input line, goes on typing: she is back under her name, in the mode
// she was in (public chat, or private chat with the same recipient), and
// every line she entered during the outage reaches bob once, in order.
// Over TLS the new connection is verified as the first was.
TEST_F(Reconnection, BackUnderTheSameNameInTheSameModeAfterARestart) {
  if (tmux_binary_.empty()) {
    GTEST_SKIP() << "tmux is not installed (apt-get install tmux)";
  }
  struct Case {
    const char* name;
    std::vector<std::string> enter;  // lines that enter the mode
    std::string prompt;              // its prompt
    std::string heard;               // how bob hears alice
    Wire wire = Wire::kPlain;
  } cases[] = {
      {"public chat", {"1"}, Line(kPublic), "alice: "},
      {"private chat", {"2", "bob"}, Line(kMessage), "alice (private): "},
      {"public chat over TLS", {"1"}, Line(kPublic), "alice: ", Wire::kTls},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<ServerProcess> server;
    server.emplace("127.0.0.1", std::vector<std::string>{}, c.wire);
    ASSERT_TRUE(server->started());
    const std::string port = std::to_string(server->port());
    Tmux tmux(tmux_binary_);
    std::string command;
    for (const std::string& arg : server->ClientArgs()) {
      command += "'" + arg + "' ";
    }
    tmux.Start(command, 80, 24);
    ASSERT_TRUE(tmux.WaitForScreen("0.退出")) << tmux.Screen();
    tmux.Type("3");
    ASSERT_TRUE(tmux.WaitForScreen(Line(kRename))) << tmux.Screen();
    tmux.Type("alice");
    ASSERT_TRUE(tmux.WaitForScreen("you are now alice")) << tmux.Screen();
    std::optional<ChildProcess> bob;
    bob.emplace(server->ClientArgs());
    StartBob(*bob);
    for (const std::string& line : c.enter) tmux.Type(line);
    ASSERT_TRUE(tmux.WaitForScreen(c.prompt)) << tmux.Screen();
    tmux.Type("before");
    ASSERT_TRUE(bob->WaitForOutput(c.heard + "before\n"));

    bob.reset();
    server.reset();  // stopped
    ASSERT_TRUE(tmux.WaitForScreen("connection closed by the server"))
        << tmux.Screen();
    tmux.Type("one");
    tmux.Type("two");
    ASSERT_TRUE(tmux.WaitForScreen("2 queued]")) << tmux.Screen();
    // The first try has failed: the next comes in about 2 s.
    ASSERT_TRUE(tmux.WaitForScreen("next try in 2 s")) << tmux.Screen();
    server.emplace("127.0.0.1", std::vector<std::string>{"-port", port},
                   c.wire);
    ASSERT_TRUE(server->started());
    bob.emplace(server->ClientArgs());
    StartBob(*bob);
    tmux.Type("three");
    ASSERT_TRUE(tmux.WaitForScreen("reconnected to 127.0.0.1:" + port))
        << tmux.Screen();
    ASSERT_TRUE(bob->WaitForOutput(c.heard + "three\n")) << bob->Output();
    // Still in the same mode: no menu in between.
    tmux.Type("after");
    ASSERT_TRUE(bob->WaitForOutput(c.heard + "after\n")) << bob->Output();
    EXPECT_EQ(LinesFrom(bob->Output(), c.heard),
              (std::vector<std::string>{"one", "two", "three", "after"}))
        << bob->Output();
    EXPECT_EQ(Occurrences(tmux.Screen(), "reconnected to"), 1u)
        << tmux.Screen();
    bob->Write("exit\n0\n");
    EXPECT_EQ(bob->Wait().code, 0);
  }
}

// While the client waits to connect again, 0 at the menu and ^C still end
// it at once.
TEST_F(Reconnection, ZeroAndControlCLeaveWhileDisconnected) {
  struct Case {
    const char* name;
    const char* keys;
    bool exited;  // else ended by SIGINT
  } cases[] = {
      {"0 at the menu", "0\r", true},
      {"^C", "\x03", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<FakeServer> server;
    server.emplace();
    std::vector<std::string> argv = {"/usr/bin/env", "TERM=xterm"};
    for (const std::string& arg : ClientArgs(*server)) argv.push_back(arg);
    ChildProcess client(argv, {.terminal = true});
    ASSERT_TRUE(client.WaitForOutput("0.退出"));
    ASSERT_TRUE(server->WaitForClient());
    server.reset();  // gone, listener and all: every try is refused
    ASSERT_TRUE(client.WaitForOutput("next try in 2 s"))
        << Escape(client.Output());
    auto since = std::chrono::steady_clock::now();
    client.Write(c.keys);
    ExitStatus status = client.Wait(5s);
    EXPECT_LT(std::chrono::steady_clock::now() - since, 2s);
    EXPECT_FALSE(status.timed_out);
    EXPECT_EQ(status.exited, c.exited);
    EXPECT_EQ(c.exited ? status.code : status.signal, c.exited ? 0 : SIGINT);
  }
}

// Through pipes nothing reconnects: after the restart the client's lines
// fail as before, and nobody hears them.
TEST_F(Reconnection, NothingReconnectsThroughAPipe) {
  std::optional<ServerProcess> server;
  server.emplace("127.0.0.1");
  ASSERT_TRUE(server->started());
  const std::string port = std::to_string(server->port());
  ChildProcess alice(server->ClientArgs());
  ASSERT_TRUE(alice.WaitForOutput("0.退出\n"));
  alice.Write("3\nalice\n1\n");
  ASSERT_TRUE(alice.WaitForOutput(kPublic));
  server.reset();
  server.emplace("127.0.0.1", std::vector<std::string>{"-port", port});
  ASSERT_TRUE(server->started());
  ChildProcess bob(server->ClientArgs());
  ASSERT_TRUE(bob.WaitForOutput("0.退出\n"));
  bob.Write("3\nbob\n1\n");
  ASSERT_TRUE(bob.WaitForOutput(kPublic));
  // The first line may vanish into the closed connection; the next fails.
  alice.Write("one\ntwo\nthree\n");
  EXPECT_TRUE(alice.WaitForOutput("conn Write err: write tcp "))
      << alice.Output();
  bob.Write("exit\n0\n");
  EXPECT_EQ(bob.Wait().code, 0);
  EXPECT_EQ(Occurrences(bob.Output(), "alice"), 0u) << bob.Output();
  alice.Write("0\n");
  EXPECT_EQ(alice.Wait().code, 0);
  EXPECT_EQ(Occurrences(alice.Output(), "reconnected"), 0u);
}

}  // namespace
