// The client end to end: the built binary, its console on pipes or a
// pseudo-terminal, and a fake chat server on loopback.

#include <signal.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "testsupport/child_process.h"
#include "testsupport/client_session.h"
#include "testsupport/fake_server.h"
#include "testsupport/occurrences.h"

namespace {

using namespace std::chrono_literals;

using namespace text;
using namespace std::string_literals;

std::string Repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// A scripted session: all input at once, then the end of input.
struct Script {
  std::string input;
  std::string wire;    // what the server receives
  std::string output;  // standard output after the success line
};

void RunScripts(const std::vector<Script>& scripts) {
  for (const Script& s : scripts) {
    SCOPED_TRACE("input \"" + Escape(s.input) + "\"");
    FakeServer server;
    ChildProcess client(ClientArgs(server));
    client.Write(s.input);
    client.CloseInput();
    ExitStatus status = client.Wait();
    EXPECT_TRUE(status.exited);
    EXPECT_EQ(status.code, 0);
    EXPECT_TRUE(server.WaitForClientGone());
    EXPECT_EQ(Escape(server.Received()), Escape(s.wire));
    EXPECT_EQ(client.Output(), kConnected + s.output);
    EXPECT_EQ(client.Errors(), "");
  }
}

TEST(Menu, ChoicesAndWhatEndsTheProgram) {
  const std::string M = kMenu;
  RunScripts({
      {"0\n", "", M},
      {"\n", "", M},
      {"", "", M},
      {"abc\n1\n", "", M},
      {"9223372036854775808\n1\n", "", M},
      {"08\n1\n", "", M},
      {"0x\n1\n", "", M},
      {"4\n\n", "", M + kRange + M},
      {"999\n-1\n5\n\n", "", M + kRange + M + kRange + M + kRange + M},
      // The refused number is not remembered: the empty line exits.
      {"5\n\n1\n", "", M + kRange + M},
      // 08 reads as 0 with extra text.
      {" 0 \n", "", M},
      {"1\nexit\n0\n", "", M + kPublic + M},
      {" 2 \nexit\n0\n", "who\n", M + kRecipient + M},
      {"3\nbob\n0\n", "rename|bob\n", M + kRename + M},
      // The number counts; the rest of the line, whole, is what the mode
      // reads first: here the recipient abc, or bob, or the word hello.
      {"2abc\n", "who\n", M + kRecipient + kMessage + M},
      {"2 bob\nhi\nexit\nexit\n", "who\nto|bob|hi\n\nwho\n",
       M + kRecipient + kMessage + kMessage + kRecipient + M},
      {"1 hello\nexit\n0\n", "hello\n", M + kPublic + kPublic + M},
  });
}

TEST(PublicChat, SendsEachWordAsItIs) {
  const std::string M = kMenu, P = kPublic;
  RunScripts({
      {"1\nexit\n0\n", "", M + P + M},
      {"1\nhello\nexit\n0\n", "hello\n", M + P + P + M},
      {"1\n\n  \nhi\nexit\n", "hi\n", M + P + P + P + P + M},
      {"1\n你好\nExit\nEXIT\nexit\n", "你好\nExit\nEXIT\n",
       M + Repeat(P, 4) + M},
      // Words shaped like other requests go out unchanged.
      {"1\nwho\nto|bob|hi\nrename|x\nexit\n", "who\nto|bob|hi\nrename|x\n",
       M + Repeat(P, 4) + M},
      // A line of two words gives two public requests.
      {"1\nhello world\nexit\n", "hello\nworld\n", M + Repeat(P, 3) + M},
      {"1\n  a  b\t\u3000c  \nexit\n", "a\nb\nc\n", M + Repeat(P, 4) + M},
      // Invalid UTF-8 and control bytes go out as word input made them.
      {"1\na\xff\x01\0z\nexit\n"s, "a\xef\xbf\xbd\x01\0z\n"s,
       M + Repeat(P, 2) + M},
      // A second run starts afresh: nothing earlier is sent again.
      {"1\nhi\nexit\n1\n\nexit\n", "hi\n", M + P + P + M + P + P + M},
      // The end of the input ends the mode, and then the program.
      {"1\nhello\n", "hello\n", M + P + P + M},
      {"1\nhello", "hello\n", M + P + P + M},
  });
}

TEST(PrivateChat, ChoosesRecipientsAndSendsMessages) {
  const std::string M = kMenu, R = kRecipient, W = kMessage;
  RunScripts({
      {"2\nexit\n0\n", "who\n", M + R + M},
      {"2\nbob\nhi\nexit\nexit\n", "who\nto|bob|hi\n\nwho\n",
       M + R + W + W + R + M},
      {"2\n\nhi\nexit\nexit\n", "who\nto||hi\n\nwho\n", M + R + W + W + R + M},
      {"2\nbob\na|b\nexit\nexit\n", "who\nto|bob|a|b\n\nwho\n",
       M + R + W + W + R + M},
      {"2\nExit\nEXIT\nexit\nexit\n", "who\nto|Exit|EXIT\n\nwho\n",
       M + R + W + W + R + M},
      // An empty line at a later recipient prompt keeps the recipient.
      {"2\nbob\nhi\nexit\n\nyo\nexit\nexit\n",
       "who\nto|bob|hi\n\nwho\nto|bob|yo\n\nwho\n",
       M + R + W + W + R + W + W + R + M},
      // An empty line at any message prompt sends nothing, also at the
      // first prompt of a later conversation.
      {"2\nbob\n\nexit\nalice\n\nhi\n\nexit\nexit\n",
       "who\nwho\nto|alice|hi\n\nwho\n",
       M + R + W + W + R + W + W + W + W + R + M},
      // A new run starts with an empty recipient.
      {"2\nbob\nexit\nexit\n2\n\nhi\nexit\nexit\n",
       "who\nwho\nwho\nto||hi\n\nwho\n", M + R + W + R + M + R + W + W + R + M},
      // The end of the input ends the mode, and then the program.
      {"2\nbob\nhi\n", "who\nto|bob|hi\n\n", M + R + W + W + M},
      {"2\n", "who\n", M + R + M},
  });
}

TEST(UpdateName, SendsTheNameEveryTime) {
  const std::string M = kMenu, N = kRename;
  RunScripts({
      {"3\n\n0\n", "rename|\n", M + N + M},
      {"3\nalice\n3\n\n0\n", "rename|alice\nrename|alice\n", M + N + M + N + M},
      {"3\n  bob \t\n0\n", "rename|bob\n", M + N + M},
      {"3\n张三|x\n0\n", "rename|张三|x\n", M + N + M},
      // The menu then reads bob, which is no number: the client ends.
      {"3\nalice bob\n1\nx\n", "rename|alice\n", M + N + M},
      // At the end of the input the previous name goes out again.
      {"3\nalice\n3\n", "rename|alice\nrename|alice\n", M + N + M + N + M},
      {"3\n", "rename|\n", M + N + M},
  });
}

TEST(ChatModes, SendMultiMegabyteWordsWhole) {
  std::string word(2 << 20, 'w');
  word[12345] = '|';
  RunScripts({{"1\n" + word + "\nexit\n", word + "\n",
               std::string(kMenu) + kPublic + kPublic + kMenu}});
}

// Write failures: the server resets the connection, then the user asks
// for a request.
class WriteFailure : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(client_.WaitForOutput(kMenu));
    ASSERT_TRUE(server_.WaitForClient());
  }

  // Resets the connection and waits until the client has noticed.
  void ResetConnection() {
    server_.Reset();
    // The receiver ends on the reset; a later write then fails. A bounded
    // pause lets the reset arrive: the reply to the next write decides.
    std::this_thread::sleep_for(50ms);
  }

  // Types `line` and waits for `expected` as the next output.
  void Expect(const std::string& line, const std::string& expected) {
    size_t from = client_.Output().size();
    client_.Write(line);
    ASSERT_TRUE(client_.WaitForOutputSize(from + expected.size()))
        << "after " << Escape(line) << ": "
        << Escape(client_.Output().substr(from));
    std::string got = client_.Output().substr(from);
    EXPECT_EQ(Escape(got), Escape(expected)) << "after " << Escape(line);
  }

  // The error line a failed write gets, in either of its two forms.
  std::string ErrorLine(const std::string& label, const std::string& got) {
    std::string head = label + " write tcp " + server_.PeerAddress() +
                       "->127.0.0.1:" + std::to_string(server_.port()) +
                       ": write: ";
    for (const char* reason : {"broken pipe", "connection reset by peer"}) {
      if (got.rfind(head + reason + "\n", 0) == 0) return head + reason + "\n";
    }
    return head + "broken pipe\n";
  }

  // Types `line`, expects an error line with `label`, then `after`.
  void ExpectFailure(const std::string& line, const std::string& label,
                     const std::string& after) {
    size_t from = client_.Output().size();
    client_.Write(line);
    ASSERT_TRUE(client_.WaitForOutput(after, from))
        << Escape(client_.Output().substr(from));
    std::string got = client_.Output().substr(from);
    EXPECT_EQ(Escape(got), Escape(ErrorLine(label, got) + after));
  }

  FakeServer server_;
  ChildProcess client_{ClientArgs(server_)};
};

TEST_F(WriteFailure, PublicChatReportsAndReturnsToTheMenu) {
  Expect("1\n", kPublic);
  ResetConnection();
  ExpectFailure("hello\n", "conn Write err:", kMenu);
  // The connection stays as it is: the next request fails the same way.
  Expect("1\n", kPublic);
  ExpectFailure("again\n", "conn Write err:", kMenu);
  client_.Write("0\n");
  EXPECT_EQ(client_.Wait().code, 0);
}

TEST_F(WriteFailure, PrivateChatGoesBackToChoosingARecipient) {
  ResetConnection();
  ExpectFailure("2\n", "conn Write err:", kRecipient);
  Expect("bob\n", kMessage);
  // The failed message is reported, a new user-list query fails too.
  size_t from = client_.Output().size();
  client_.Write("hi\n");
  ASSERT_TRUE(client_.WaitForOutput(kRecipient, from));
  std::string got = client_.Output().substr(from);
  std::string first = ErrorLine("conn Write err:", got);
  std::string second = ErrorLine("conn Write err:", got.substr(first.size()));
  EXPECT_EQ(Escape(got), Escape(first + second + kRecipient));
  // An empty line at the next message prompt does not resend "hi".
  Expect("alice\n", kMessage);
  Expect("\n", kMessage);
  ExpectFailure("exit\n", "conn Write err:", kRecipient);
  Expect("exit\n", kMenu);
  client_.Write("0\n");
  EXPECT_EQ(client_.Wait().code, 0);
}

TEST_F(WriteFailure, RenameReportsWithItsOwnLabel) {
  ResetConnection();
  Expect("3\n", kRename);
  ExpectFailure("alice\n", "conn.Write err:", kMenu);
  client_.Write("0\n");
  EXPECT_EQ(client_.Wait().code, 0);
}

// At a terminal the end-of-input key ends only the read in progress.
TEST(Terminal, EndOfInputKeyLeavesChatButNotTheProgram) {
  FakeServer server;
  ChildProcess client(ClientArgs(server), {.terminal = true});
  ASSERT_TRUE(client.WaitForOutput("0.退出"));
  client.Write("1\n");
  ASSERT_TRUE(client.WaitForOutput("exit退出."));
  size_t from = client.Output().size();
  client.Write("\x04");  // the end-of-input key at the start of a line
  ASSERT_TRUE(client.WaitForOutput("0.退出", from));
  EXPECT_TRUE(client.StillRunningAfter(200ms));
  from = client.Output().size();
  client.Write("1\n");
  ASSERT_TRUE(client.WaitForOutput("exit退出.", from));
  client.Write("hello\n");
  EXPECT_TRUE(server.WaitForReceived("hello\n"));
  from = client.Output().size();
  client.Write("exit\n");
  ASSERT_TRUE(client.WaitForOutput("0.退出", from));
  client.Write("\x04");  // at the menu it ends the program
  ExitStatus status = client.Wait();
  EXPECT_TRUE(status.exited);
  EXPECT_EQ(status.code, 0);
}

// What was typed for the client and not read must not reach the shell
// when the client ends at a terminal: "0 xtouch F" would otherwise leave
// "touch F" to be run.
// With and without the input line, which a dumb terminal goes without.
TEST(Terminal, TypingLeftAtTheEndIsDiscarded) {
  for (const char* term : {"TERM=dumb", "TERM=xterm"}) {
    SCOPED_TRACE(term);
    FakeServer server;
    std::vector<std::string> argv = {"/usr/bin/env", term};
    for (const std::string& arg : ClientArgs(server)) argv.push_back(arg);
    // env runs the client in its own place: a session leader with the
    // terminal as its controlling terminal, in its foreground process
    // group, as a shell's job is.
    ChildProcess client(argv, {.terminal = true});
    ASSERT_TRUE(client.WaitForOutput("0.退出"));
    client.Write("0 xtouch F\nsecond line\n");
    ExitStatus status = client.Wait();
    EXPECT_TRUE(status.exited);
    EXPECT_EQ(status.code, 0);
    EXPECT_EQ(client.UnreadTerminalInput(), 0);
  }
}

// The end of the connection, by an orderly close or a reset, is told at
// the input line: a line above it, and a mark on the line itself until
// the client has connected again. A pipe and a dumb terminal see nothing
// more than before, and nothing reconnects.
TEST(ConnectionEnd, ToldAtTheInputLineOnly) {
  struct Case {
    const char* name;
    bool reset;
    const char* term;  // null: pipes
  } cases[] = {
      {"closed, input line", false, "TERM=xterm"},
      {"reset, input line", true, "TERM=xterm"},
      {"closed, dumb terminal", false, "TERM=dumb"},
      {"reset, dumb terminal", true, "TERM=dumb"},
      {"closed, pipes", false, nullptr},
      {"reset, pipes", true, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeServer server;
    std::vector<std::string> argv = {"/usr/bin/env",
                                     c.term ? c.term : "TERM=xterm"};
    for (const std::string& arg : ClientArgs(server)) argv.push_back(arg);
    ChildProcess client(argv, {.terminal = c.term != nullptr});
    ASSERT_TRUE(client.WaitForOutput("0.退出"));
    ASSERT_TRUE(server.WaitForClient());
    std::string peer = server.PeerAddress();
    size_t from = client.Output().size();
    if (c.reset) {
      server.Reset();
    } else {
      server.Close();
    }
    std::string notice =
        c.reset ? "connection lost: read tcp " + peer +
                      "->127.0.0.1:" + std::to_string(server.port()) +
                      ": read: connection reset by peer"
                : "connection closed by the server";
    const bool input_line = c.term && std::string(c.term) == "TERM=xterm";
    if (input_line) {
      // The input line erased, the notice, the line drawn again marked;
      // then the time to the next try, and the client connects again (to
      // the listener, which the fake server keeps open).
      const std::string told =
          "\r\x1b[K" + notice + "\r\n\r[disconnected] \x1b[K";
      ASSERT_TRUE(client.WaitForOutput(told, from))
          << Escape(client.Output().substr(from));
      EXPECT_EQ(Escape(client.Output().substr(from, told.size())),
                Escape(told));
      EXPECT_TRUE(client.WaitForOutput(
          "\r[disconnected, next try in 1 s] \x1b[K", from))
          << Escape(client.Output().substr(from));
      std::string back =
          "reconnected to 127.0.0.1:" + std::to_string(server.port());
      ASSERT_TRUE(client.WaitForOutput(back + "\r\n", from))
          << Escape(client.Output().substr(from));
      // The mark goes, and the menu is where it was.
      from = client.Output().find(back, from);
      EXPECT_TRUE(client.WaitForOutput("\r\x1b[K", from + back.size()))
          << Escape(client.Output().substr(from));
    } else {
      EXPECT_TRUE(client.StillRunningAfter(300ms));
      EXPECT_EQ(client.Output().substr(from), "");
    }
    client.Write(c.term ? "0\r" : "0\n");
    ExitStatus status = client.Wait();
    EXPECT_TRUE(status.exited);
    EXPECT_EQ(status.code, 0);
    EXPECT_EQ(Occurrences(client.Output(), notice), input_line ? 1u : 0u)
        << Escape(client.Output());
  }
}

// Nor when a signal ends it: a line typed while the client could not
// read (here: stopped; in life, blocked in a write to a server that does
// not read) must not be run by the shell after SIGTERM and the like.
TEST(Terminal, TypingLeftIsDiscardedWhenASignalEndsTheClient) {
  for (const char* term : {"TERM=dumb", "TERM=xterm"}) {
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
      SCOPED_TRACE(std::string(term) + " signal " + std::to_string(sig));
      FakeServer server;
      // No core file from SIGQUIT.
      std::vector<std::string> argv = {
          "/bin/sh", "-c",           "ulimit -c 0; exec \"$@\"",
          "sh",      "/usr/bin/env", term};
      for (const std::string& arg : ClientArgs(server)) argv.push_back(arg);
      ChildProcess client(argv, {.terminal = true});
      ASSERT_TRUE(client.WaitForOutput("0.退出"));
      ASSERT_EQ(::kill(client.pid(), SIGSTOP), 0);
      client.Write("echo LEAKED\n");
      // The terminal takes the bytes in a moment.
      auto deadline = std::chrono::steady_clock::now() + kDeadline;
      while (client.UnreadTerminalInput() <= 0 &&
             std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(5ms);
      }
      ASSERT_GT(client.UnreadTerminalInput(), 0);
      ::kill(client.pid(), sig);
      ::kill(client.pid(), SIGCONT);
      ExitStatus status = client.Wait();
      EXPECT_FALSE(status.exited);
      EXPECT_EQ(status.signal, sig);
      EXPECT_EQ(client.UnreadTerminalInput(), 0);
    }
  }
}

// -name and -lines, through pipes, at a dumb terminal and at the input
// line: the name goes first, every prompt takes its whole line.
TEST(Options, NameAndWholeLinesInEveryConsole) {
  for (const char* term : {"", "TERM=dumb", "TERM=xterm"}) {
    SCOPED_TRACE(*term ? term : "pipes");
    FakeServer server;
    std::vector<std::string> argv = {"/usr/bin/env", *term ? term : "A=1"};
    for (const std::string& arg : ClientArgs(server)) argv.push_back(arg);
    for (const char* arg : {"-name", "ann lee", "-lines"}) argv.push_back(arg);
    ChildProcess client(argv, {.terminal = *term != 0});
    ASSERT_TRUE(server.WaitForReceived("rename|ann lee\n"))
        << Escape(server.Received());
    ASSERT_TRUE(client.WaitForOutput("0.退出"));
    client.Write(
        "1\n hello world, how are you? \nexit\n3\n bob smith \n2\nann "
        "lee\nhi there\nexit\nexit\n1 2\n0\n");
    const std::string wire =
        "rename|ann lee\nhello world, how are you?\nrename|bob smith\nwho\n"
        "to|ann lee|hi there\n\nwho\n";
    EXPECT_TRUE(server.WaitForReceived(wire)) << Escape(server.Received());
    ExitStatus status = client.Wait();
    EXPECT_TRUE(status.exited);
    EXPECT_EQ(status.code, 0);
    // "1 2" at the menu was refused, and the line after it ended the client.
    EXPECT_EQ(Occurrences(client.Output(), ">>>>请输入合法范围内的数字<<<<"),
              1u);
  }
}

// From a pipe the client takes only what it reads and leaves the rest to
// the next reader, here a cat behind it in the same shell command.
TEST(EndOfTheClient, PipeKeepsTheRestForTheNextReader) {
  FakeServer server;
  std::vector<std::string> argv = {"/bin/sh", "-c",
                                   "\"$0\" \"$@\"; echo =====; exec cat"};
  for (const std::string& arg : ClientArgs(server)) argv.push_back(arg);
  ChildProcess shell(argv);
  shell.Write("0 xtouch F\nsecond line\n");
  shell.CloseInput();
  ExitStatus status = shell.Wait();
  EXPECT_TRUE(status.exited);
  EXPECT_EQ(status.code, 0);
  EXPECT_EQ(shell.Output(),
            std::string(kConnected) + kMenu + "=====\ntouch F\nsecond line\n");
}

}  // namespace
