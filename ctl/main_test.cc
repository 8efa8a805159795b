// chat-server-ctl against a control socket served by the test: what it
// sends, what it prints, and its exit status.

#include <string>
#include <vector>

#include "ctl/control_client.h"
#include "gtest/gtest.h"
#include "harness/temp_dir.h"
#include "server/control/control_socket.h"
#include "testsupport/child_process.h"
#include "testsupport/loop_driver.h"

namespace {

using std::chrono::milliseconds;

// An empty word still brings its separator, so "say" and "" give "say " with a trailing space. The
// NUL case passes an explicit length of 4, because a string_view built from the bare literal would
// stop at the NUL and hold an acceptable "nul".
TEST(CtlCommandLine, WordsJoined) {
  struct Case {
    std::vector<std::string_view> words;
    std::string expected;  // the line, or "error: ..."
  };
  const std::vector<Case> cases = {
      {{"stats"}, "stats"},
      {{"kick", "carol", "spamming the room"}, "kick carol spamming the room"},
      {{"say", ""}, "say "},
      {{}, "error: no command given"},
      {{"say", "two\nlines"},
       "error: a line feed, carriage return or NUL cannot be part of a "
       "command"},
      {{"say", "cr\r"},
       "error: a line feed, carriage return or NUL cannot be part of a "
       "command"},
      {{"say", std::string_view("nul\0", 4)},
       "error: a line feed, carriage return or NUL cannot be part of a "
       "command"},
  };
  for (const Case& c : cases) {
    std::string line;
    Status s = CommandLineOf(c.words, &line);
    // One string covers both outcomes: the joined line on success, else the message behind "error:
    // ".
    EXPECT_EQ(s.ok() ? line : "error: " + s.message(), c.expected);
  }
}

// What the test's server does with the command it gets.
enum class Reply { kAnswer, kCloseEarly, kSilence };

struct Case {
  std::string what;
  std::vector<std::string> args;  // after -control PATH
  Reply reply;
  // Sent only for Reply::kAnswer; the other replies leave it empty.
  ControlAnswer answer;
  std::string expected_line;  // what the server got ("" for none)
  std::string out, err;
  int status;
};

// Plays the server in the test's own thread while the real chat-server-ctl binary runs as a child
// process against a socket in a temporary folder.
class CtlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.Make("chat-ctl").ok());
    path_ = dir_.path() + "/control";
    Status s = ControlSocket::Open(path_, &socket_);
    ASSERT_TRUE(s.ok()) << s.message();
  }

  // Runs one case: starts the child, serves the socket until its command has been handled, then
  // compares what the child sent, printed and returned. With kSilence nothing is answered and
  // socket_ stays open, so the child has to end by its own timeout.
  void Check(const Case& c) {
    std::vector<std::string> argv{CHAT_SERVER_CTL_BINARY, "-control", path_};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    ChildProcess ctl(argv);
    LoopDriver<ControlSocket> loop(socket_.get());
    // Stays empty if no command arrives, which then shows as a mismatch with expected_line.
    std::string got;
    loop.Run(milliseconds(3000), [&](ControlSocket::Id id) {
      ControlSocket::Event event = socket_->OnReady(id);
      if (event.kind == ControlSocket::Event::kClosed) loop.Forget(id);
      if (event.kind != ControlSocket::Event::kCommand) return false;
      got = event.line;
      if (c.reply == Reply::kAnswer) socket_->Answer(id, c.answer);
      if (c.reply == Reply::kCloseEarly) {
        // UniqueFd closes what it owns, so it gets a duplicate and socket_ keeps its own
        // descriptor. The text is a row cut off before its line feed, with no final line after it.
        ExchangeSet::Refuse(UniqueFd(::dup(socket_->fd(id))), "user\tcar");
        // A time one hour ahead makes the connection overdue without any waiting. Closing the
        // duplicate alone would not end the connection for the client while socket_ still held its
        // descriptor.
        socket_->Expire(ControlSocket::Clock::now() + std::chrono::hours(1));
      }
      return true;
    });
    ExitStatus status = ctl.Wait();
    EXPECT_EQ(got, c.expected_line) << c.what;
    EXPECT_EQ(ctl.Output(), c.out) << c.what;
    EXPECT_EQ(ctl.Errors(), c.err) << c.what;
    EXPECT_TRUE(status.exited) << c.what;
    EXPECT_EQ(status.code, c.status) << c.what;
  }

  TempDir dir_;
  std::string path_;
  // Declared after dir_, so it is destroyed first, before the folder that holds its path.
  std::unique_ptr<ControlSocket> socket_;
};

TEST_F(CtlTest, AnswersAndStatuses) {
  ControlAnswer rows{{{"user", {"carol", "192.0.2.7:40312"}},
                      {"user", {"dave", "[2001:db8::1]:5000"}}},
                     Status()};
  // In the cut-short case standard output stays empty although "user\tcar" was sent, since main
  // prints rows only after AskServer succeeds.
  const std::vector<Case> cases = {
      {"rows printed, status 0",
       {"users"},
       Reply::kAnswer,
       rows,
       "users",
       "user\tcarol\t192.0.2.7:40312\nuser\tdave\t[2001:db8::1]:5000\n",
       "",
       0},
      {"words make one line",
       {"kick", "carol", "spamming the room"},
       Reply::kAnswer,
       {},
       "kick carol spamming the room",
       "",
       "",
       0},
      {"an error answer, status 1",
       {"ban", "carol"},
       Reply::kAnswer,
       {{}, Status::Error("bad address: not an IPv4 or IPv6 address: carol")},
       "ban carol",
       "",
       "chat-server-ctl: bad address: not an IPv4 or IPv6 address: carol\n",
       1},
      {"an answer cut short, status 1",
       {"users"},
       Reply::kCloseEarly,
       {},
       "users",
       "",
       "chat-server-ctl: the server closed the connection before its answer "
       "ended\n",
       1},
      {"no answer in time, status 1",
       {"-timeout", "1", "stats"},
       Reply::kSilence,
       {},
       "stats",
       "",
       "chat-server-ctl: no answer from the server within 1 s\n",
       1},
  };
  for (const Case& c : cases) Check(c);
}

// No loop serves the socket here, so every case must end without needing an answer.
TEST_F(CtlTest, RefusedHere) {
  struct Refused {
    std::vector<std::string> argv;
    std::string err_start;
    int status;
  };
  const std::string missing = dir_.path() + "/missing";
  // The flag and timeout cases can omit -control, as main refuses them before it connects
  // anywhere.
  const std::vector<Refused> cases = {
      {{CHAT_SERVER_CTL_BINARY, "-control", path_},
       "chat-server-ctl: no command given (usage:",
       2},
      {{CHAT_SERVER_CTL_BINARY, "-bogus", "stats"}, "flag provided but not", 2},
      {{CHAT_SERVER_CTL_BINARY, "-timeout", "0", "stats"},
       "chat-server-ctl: -timeout must be at least 1\n",
       2},
      {{CHAT_SERVER_CTL_BINARY, "-control", missing, "stats"},
       "chat-server-ctl: cannot connect to the control socket " + missing +
           ": no such file or directory (is chat-server running with "
           "-control " +
           missing + "?)\n",
       1},
  };
  for (const Refused& c : cases) {
    ChildProcess ctl(c.argv);
    ExitStatus status = ctl.Wait();
    EXPECT_TRUE(ctl.Errors().starts_with(c.err_start))
        << c.argv[1] << ": " << ctl.Errors();
    EXPECT_EQ(ctl.Output(), "") << c.argv[1];
    EXPECT_TRUE(status.exited && status.code == c.status)
        << c.argv[1] << ": " << status.code;
  }
}

}  // namespace
