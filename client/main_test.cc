// The program's start-up and its receiver, end to end: options, the
// connection, and the server's bytes on standard output.

#include <signal.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "gtest/gtest.h"
#include "testsupport/child_process.h"
#include "testsupport/client_session.h"
#include "testsupport/fake_server.h"

namespace {

using namespace std::chrono_literals;

using namespace text;
using namespace std::string_literals;

// Bytes that would command a terminal: a window title, the clipboard, a
// colour, a zero byte, and text.
const std::string kHostileText =
    "\x1b]0;evil\a\x1b]52;c;aGk=\a\x1b[31mred\x1b[0m\0你好\n"
    "bob: 100\ralice: 0\x9b\r\n"s;

std::string Usage(const std::string& program) {
  return "Usage of " + program +
         ":\n"
         "  -ip string\n"
         "    \t设置服务器IP地址(默认是127.0.0.1) (default \"127.0.0.1\")\n"
         "  -lines\n"
         "    \t每个提示读取整行(而不是一个词),整行作为一条消息发送\n"
         "  -name string\n"
         "    \t连接后(及每次重新连接后)以此用户名登记 (default \"\")\n"
         "  -port int\n"
         "    \t设置服务器端口(默认是8888) (default 8888)\n"
         "  -tls\n"
         "    \t使用TLS连接服务器(以系统信任的证书验证服务器)\n"
         "  -tls-ca string\n"
         "    \t用此文件中的证书验证服务器(代替系统信任的证书),并使用TLS "
         "(default \"\")\n"
         "  -tls-name string\n"
         "    "
         "\t验证服务器证书所用的名称,也作为SNI发送(默认是-ip的值),并使用TLS "
         "(default \"\")\n"
         "  -version\n"
         "    \t显示版本信息并退出\n";
}

// A port on 127.0.0.1 where nothing listens.
int ClosedPort() {
  FakeServer server;
  return server.port();
}

struct Refused {
  std::vector<std::string> args;
  std::string message;  // the line before the usage listing, or none
};

TEST(CommandLine, RefusedArgumentsGiveTheListingAndStatus2) {
  const std::vector<Refused> cases = {
      {{"-h"}, ""},
      {{"-help"}, ""},
      {{"--help"}, ""},
      {{"-h=1"}, ""},
      {{"-port", "9000", "-h"}, ""},
      {{"-port", "08888"},
       "invalid value \"08888\" for flag -port: parse error"},
      {{"-port", "1__000"},
       "invalid value \"1__000\" for flag -port: parse error"},
      {{"-port=9223372036854775808"},
       "invalid value \"9223372036854775808\" for flag -port: value out of "
       "range"},
      {{"-port=\xff\x01"},
       "invalid value \"\\xff\\x01\" for flag -port: parse error"},
      {{"-port="}, "invalid value \"\" for flag -port: parse error"},
      {{"-x"}, "flag provided but not defined: -x"},
      {{"--x"}, "flag provided but not defined: -x"},
      {{"-port"}, "flag needs an argument: -port"},
      {{"-ip", "a", "--port"}, "flag needs an argument: -port"},
      {{"---ip"}, "bad flag syntax: ---ip"},
      {{"-=5"}, "bad flag syntax: -=5"},
      {{"-ip=1", "-port=1", "-Port=1"}, "flag provided but not defined: -Port"},
      {{"-version=yes"},
       "invalid boolean value \"yes\" for -version: parse error"},
      {{"-version", "-h"}, ""},
      // A TLS option that parsing would ignore: never plain text instead.
      {{"localhost", "-tls-ca", "cert.pem"},
       "flag -tls-ca comes after the end of the options and would be "
       "ignored: not connecting in plain text"},
      {{"-port", "1", "extra", "--tls"},
       "flag -tls comes after the end of the options and would be ignored: "
       "not connecting in plain text"},
      {{"--", "-x", "-tls-name=example.org"},
       "flag -tls-name comes after the end of the options and would be "
       "ignored: not connecting in plain text"},
      {{"-", "--tls-ca=ca.pem", "-tls"},
       "flag -tls-ca comes after the end of the options and would be "
       "ignored: not connecting in plain text"},
  };
  for (const Refused& c : cases) {
    std::vector<std::string> argv = {ClientBinary()};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    SCOPED_TRACE(Escape(argv.back()));
    ChildProcess client(argv);
    ExitStatus status = client.Wait();
    EXPECT_TRUE(status.exited);
    EXPECT_EQ(status.code, 2);
    std::string message = c.message.empty() ? "" : c.message + "\n";
    EXPECT_EQ(Escape(client.Errors()), Escape(message + Usage(ClientBinary())));
    EXPECT_EQ(client.Output(), "");
  }
}

TEST(CommandLine, VersionIsPrintedWithStatus0) {
  const std::vector<std::vector<std::string>> cases = {
      {"-version"},
      {"--version=true"},
      // Never connects: the port would be refused.
      {"-port", "65536", "-version", "extra"},
  };
  for (const auto& args : cases) {
    std::vector<std::string> argv = {ClientBinary()};
    argv.insert(argv.end(), args.begin(), args.end());
    SCOPED_TRACE(args.front());
    ChildProcess client(argv);
    ExitStatus status = client.Wait();
    EXPECT_TRUE(status.exited);
    EXPECT_EQ(status.code, 0);
    EXPECT_EQ(client.Output(), "chat-client " CHAT_VERSION "\n");
    EXPECT_EQ(client.Errors(), "");
  }
}

TEST(CommandLine, ListingNamesTheProgramAsInvoked) {
  ChildProcess client({ClientBinary(), "-h"});
  ASSERT_EQ(client.Wait().code, 2);
  EXPECT_EQ(client.Errors(), Usage(ClientBinary()));
}

TEST(CommandLine, OptionFormsReachTheServer) {
  // PORT stands for the server's port, HEX and OCTAL for it written so.
  const std::vector<std::vector<std::string>> cases = {
      {"-port", "PORT"},
      {"-port=PORT"},
      {"--port", "PORT"},
      {"--port=PORT"},
      {"-port=HEX"},
      {"-port", "OCTAL"},
      {"-port", "+PORT"},
      {"-ip", "127.0.0.1", "-port", "1", "-port", "PORT"},
      {"-port", "PORT", "--", "-port", "1"},
      {"-port", "PORT", "-", "-x"},
      {"-port", "PORT", "extra", "-x"},
      {"-port", "PORT", "extra", "-tlsx", "-name=-tls", "tls"},
      {"-ip=", "-port", "PORT"},  // the empty host is the local system
      {"-version=false", "-port", "PORT"},
  };
  for (const auto& args : cases) {
    FakeServer server;
    char hex[32], octal[32];
    std::snprintf(hex, sizeof hex, "0x%x", server.port());
    std::snprintf(octal, sizeof octal, "0%o", server.port());
    std::vector<std::string> argv = {ClientBinary()};
    for (std::string arg : args) {
      for (auto [name, value] :
           {std::pair{"PORT", std::to_string(server.port())},
            {"HEX", hex},
            {"OCTAL", octal}}) {
        if (size_t at = arg.find(name); at != std::string::npos) {
          arg.replace(at, std::string(name).size(), value);
        }
      }
      argv.push_back(arg);
    }
    SCOPED_TRACE(argv[1] + " " + argv.back());
    ChildProcess client(argv);
    client.Write("1\nhi\n");
    client.CloseInput();
    ExitStatus status = client.Wait();
    EXPECT_EQ(status.code, 0);
    EXPECT_TRUE(server.WaitForReceived("hi\n"));
    EXPECT_EQ(client.Errors(), "");
  }
}

struct DialFailure {
  std::vector<std::string> args;
  std::string error;  // the error text after the label
};

TEST(Connection, FailureIsReportedOnStandardOutputWithStatus1) {
  std::string closed = std::to_string(ClosedPort());
  const std::vector<DialFailure> cases = {
      {{"-port", closed},
       "dial tcp 127.0.0.1:" + closed + ": connect: connection refused"},
      {{"-ip", "::1", "-port", "8888"},
       "dial tcp: address ::1:8888: too many colons in address"},
      {{"-ip", "127.0.0.1:9000"},
       "dial tcp: address 127.0.0.1:9000:8888: too many colons in address"},
      {{"-port", "65536"}, "dial tcp: address 65536: invalid port"},
      {{"-port", "-1"}, "dial tcp: address -1: invalid port"},
      {{"-port=9223372036854775807"},
       "dial tcp: address 9223372036854775807: invalid port"},
      {{"-ip", "[::1", "-port", "1"},
       "dial tcp: address [::1:1: missing ']' in address"},
      // "-ip -port 9000": the host is "-port"; 9000 ends the options.
      {{"-ip", "-port", "9000"}, "dial tcp: lookup -port"},
      {{"-ip", "nosuchhost.invalid"}, "dial tcp: lookup nosuchhost.invalid"},
  };
  for (const DialFailure& c : cases) {
    std::vector<std::string> argv = {ClientBinary()};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    SCOPED_TRACE(argv.back());
    ChildProcess client(argv);
    ExitStatus status = client.Wait(30s);  // a lookup may take a while
    EXPECT_TRUE(status.exited);
    EXPECT_EQ(status.code, 1);
    std::string out = client.Output();
    std::string head = "connect error: " + c.error;
    EXPECT_EQ(out.substr(0, head.size()), head) << out;
    std::string tail = "\n"s + kNotConnected;
    ASSERT_GE(out.size(), head.size() + tail.size()) << out;
    EXPECT_EQ(out.substr(out.size() - tail.size()), tail);
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 2) << out;
    EXPECT_EQ(client.Errors(), "");
  }
}

// At a terminal too, input line or not: the same two lines (the terminal
// turns each line feed into CR LF), the same status.
TEST(Connection, FailureAtATerminalEndsWithStatus1) {
  std::string closed = std::to_string(ClosedPort());
  for (const char* term : {"TERM=xterm", "TERM=dumb"}) {
    SCOPED_TRACE(term);
    ChildProcess client({"/usr/bin/env", term, ClientBinary(), "-port", closed},
                        {.terminal = true});
    ExitStatus status = client.Wait();
    EXPECT_TRUE(status.exited);
    EXPECT_EQ(status.code, 1);
    EXPECT_EQ(Escape(client.Output()),
              Escape("connect error: dial tcp 127.0.0.1:" + closed +
                     ": connect: connection refused\r\n>>>>> "
                     "链接服务器失败...\r\n"));
  }
}

// Started with standard descriptors closed, the client must not let its
// connection take their place: it would read the server's text as the
// user's typing, or send its own lines to the server. The server here
// sends what looks like typing as soon as the client connects.
TEST(StartUp, ClosedStandardDescriptorsNeverCarryTheConnection) {
  const std::vector<std::vector<int>> cases = {{0}, {1}, {2}, {0, 1, 2}};
  for (const std::vector<int>& closed : cases) {
    std::string names;
    for (int fd : closed) names += std::to_string(fd) + " ";
    SCOPED_TRACE("closed: " + names);
    FakeServer server({.greeting = "1\nhello\n"});
    ChildProcess client(ClientArgs(server), {.closed = closed});
    ASSERT_TRUE(server.WaitForClient());
    const bool input_open = closed.front() != 0;
    if (input_open) {
      // Waiting at the menu, with each closed descriptor on /dev/null.
      for (int fd : closed) {
        std::string link = "/proc/" + std::to_string(client.pid()) + "/fd/" +
                           std::to_string(fd);
        char target[256] = {};
        EXPECT_GT(::readlink(link.c_str(), target, sizeof target - 1), 0)
            << link;
        EXPECT_STREQ(target, "/dev/null") << link;
      }
      client.Write("1\nhi\n");
      client.CloseInput();
    }
    ExitStatus status = client.Wait();
    EXPECT_TRUE(status.exited);
    EXPECT_EQ(status.code, 0);
    EXPECT_TRUE(server.WaitForClientGone());
    // Request lines only; none at all without input.
    EXPECT_EQ(Escape(server.Received()), input_open ? "hi\\n" : "");
  }
}

TEST(Connection, ReachesAnIpv6Server) {
  FakeServer server({.host = "::1"});
  ChildProcess client(ClientArgs(server));
  ASSERT_TRUE(server.WaitForClient());
  client.Write("1\nhi\n");
  EXPECT_TRUE(server.WaitForReceived("hi\n"));
  client.CloseInput();
  EXPECT_EQ(client.Wait().code, 0);
}

TEST(Receiver, CopiesTheServersBytesUnchanged) {
  FakeServer server;
  ChildProcess client(ClientArgs(server));
  ASSERT_TRUE(client.WaitForOutput(kMenu));
  // Terminal commands, invalid UTF-8, zero bytes, no line end, and more
  // than one read holds: a pipe gets every byte as it was sent.
  std::string bytes = kHostileText + "no line feed \xff\xfe\0 你好"s;
  std::string big(100000, 'b');
  for (size_t i = 0; i < big.size(); i += 97) big[i] = static_cast<char>(i);
  size_t from = client.Output().size();
  server.Send(bytes);
  server.Send(big);
  ASSERT_TRUE(client.WaitForOutputSize(from + bytes.size() + big.size()));
  EXPECT_TRUE(client.Output().substr(from) == bytes + big);
  client.Write("0\n");
  EXPECT_EQ(client.Wait().code, 0);
}

TEST(Receiver, TerminalShowsControlsInsteadOfObeyingThem) {
  FakeServer server;
  ChildProcess client(ClientArgs(server), {.terminal = true});
  ASSERT_TRUE(client.WaitForOutput("0.退出"));
  server.Send(kHostileText);
  // The terminal turns each line feed into CR LF.
  EXPECT_TRUE(client.WaitForOutput(
      "^[]0;evil^G^[]52;c;aGk=^G\x1b[31mred\x1b[0m^@你好\r\n"
      "bob: 100^Malice: 0\xef\xbf\xbd\r\n"))
      << Escape(client.Output());
  client.Write("0\n");
  EXPECT_EQ(client.Wait().code, 0);
}

TEST(Receiver, GreetingMayComeBeforeTheSuccessLine) {
  FakeServer server({.greeting = "welcome\n"});
  ChildProcess client(ClientArgs(server));
  ASSERT_TRUE(client.WaitForOutput("welcome\n"));
  // Each menu line is a write of its own, so the greeting may come
  // between two of them: wait for the last one alone.
  ASSERT_TRUE(client.WaitForOutput("0.退出\n"));
  client.Write("0\n");
  EXPECT_EQ(client.Wait().code, 0);
  // The greeting stands whole somewhere among the client's own lines.
  std::string out = client.Output();
  size_t at = out.find("welcome\n");
  ASSERT_NE(at, std::string::npos);
  out.erase(at, 8);
  EXPECT_EQ(out, std::string(kConnected) + kMenu);
}

TEST(Receiver, ServerClosingAtOnceLeavesTheMenu) {
  FakeServer server({.close_at_once = true});
  ChildProcess client(ClientArgs(server));
  ASSERT_TRUE(client.WaitForOutput(kMenu));
  EXPECT_TRUE(client.StillRunningAfter(100ms));
  client.Write("0\n");
  ExitStatus status = client.Wait();
  EXPECT_EQ(status.code, 0);
  EXPECT_EQ(client.Output(), std::string(kConnected) + kMenu);
}

// Lines of the main flow and chunks of the receiver never cut into each
// other: with the server flooding, every printed line arrives whole.
TEST(Receiver, PrintedLinesStayWholeWhileTheServerFloods) {
  FakeServer server;
  ChildProcess client(ClientArgs(server));
  ASSERT_TRUE(server.WaitForClient());
  constexpr int kRefusals = 300;
  std::thread flood([&] {
    for (int i = 0; i < 300; ++i) server.Send(std::string(4000, '.'));
  });
  std::string input;
  for (int i = 0; i < kRefusals; ++i) input += "4\n";
  client.Write(input + "0\n");
  flood.join();
  EXPECT_EQ(client.Wait().code, 0);
  std::string out = client.Output();
  auto count = [&](const std::string& needle) {
    int n = 0;
    for (size_t at = out.find(needle); at != std::string::npos;
         at = out.find(needle, at + 1)) {
      ++n;
    }
    return n;
  };
  EXPECT_EQ(count(kRange), kRefusals);
  for (const char* line :
       {"1.公聊模式\n", "2.私聊模式\n", "3.更新用户名\n", "0.退出\n"}) {
    EXPECT_EQ(count(line), kRefusals + 1) << line;
  }
}

TEST(Signals, EndTheProcess) {
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    FakeServer server;
    ChildProcess client(ClientArgs(server));
    ASSERT_TRUE(client.WaitForOutput(kMenu));
    ::kill(client.pid(), sig);
    ExitStatus status = client.Wait();
    EXPECT_FALSE(status.exited);
    EXPECT_EQ(status.signal, sig);
  }
}

TEST(Signals, StandardOutputWithoutReaderEndsTheProcess) {
  for (bool ignored : {false, true}) {
    SCOPED_TRACE(ignored ? "started with SIGPIPE ignored" : "default");
    FakeServer server;
    ChildProcess client(ClientArgs(server), {.ignore_sigpipe = ignored,
                                             .stdout_without_reader = true});
    ExitStatus status = client.Wait();
    EXPECT_FALSE(status.exited);
    EXPECT_EQ(status.signal, SIGPIPE);
  }
}

}  // namespace
