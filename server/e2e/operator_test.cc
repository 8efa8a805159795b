// The operator's control socket against the real server and the real
// chat-server-ctl: every command, bans kept across a restart, and a
// socket that only the server's own user may use.

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/fd_io.h"
#include "base/find_program.h"
#include "base/unique_fd.h"
#include "gtest/gtest.h"
#include "harness/temp_dir.h"
#include "testsupport/child_process.h"
#include "testsupport/escape.h"
#include "testsupport/server_process.h"
#include "testsupport/test_certificates.h"
#include "testsupport/test_peer.h"

namespace {

using namespace std::chrono_literals;

// `status` is the exit code, or -1 when the program did not end by exiting, so a crash never
// passes for an expected 0 or 1.
struct CtlResult {
  std::string out, err;
  int status = -1;
};

// chat-server-ctl run to its end, `before` its own program name (to run
// it as another user).
CtlResult Ctl(const std::string& socket, std::vector<std::string> words,
              std::vector<std::string> before = {}) {
  std::vector<std::string> argv = before;
  // `before` goes first, so that a program such as setpriv gets the whole ctl command line as its
  // arguments.
  argv.insert(argv.end(), {CHAT_SERVER_CTL_BINARY, "-control", socket});
  argv.insert(argv.end(), words.begin(), words.end());
  ChildProcess ctl(argv);
  ExitStatus status = ctl.Wait();
  return {ctl.Output(), ctl.Errors(), status.exited ? status.code : -1};
}

// A connection to the control socket that the test drives byte by byte.
UniqueFd ConnectControl(const std::string& path) {
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // copy() adds no terminator: the zeroed struct supplies it, as the last byte of sun_path is left
  // alone. A longer path would be cut, so the socket's path has to be short.
  path.copy(addr.sun_path, sizeof addr.sun_path - 1);
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr)) {
    return UniqueFd();
  }
  return fd;
}

// Each test has one temporary directory for both the control socket and the state. A second
// Start() in the same test therefore finds the bans and mutes the first server left, which is what
// the restart tests build on.
class OperatorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.Make("chat-operator").ok());
    socket_ = dir_.path() + "/control";
    state_ = dir_.path();
  }
  std::unique_ptr<ServerProcess> Start() {
    // Returned whether or not it came up, as ASSERT_ macros cannot be used in a function that
    // returns a value: each caller checks started() itself.
    auto server = std::make_unique<ServerProcess>(
        "127.0.0.1",
        std::vector<std::string>{"-control", socket_, "-state-dir", state_});
    return server;
  }
  // A user who has taken `name`, seen by `others` too.
  std::unique_ptr<TestPeer> Named(int port, const std::string& name,
                                  const char* source = nullptr) {
    auto peer = std::make_unique<TestPeer>(port, "127.0.0.1", false, source);
    // The join is waited for before the rename is sent, and the rename's answer before returning,
    // so callers may use the name in a ctl command at once. A failure here is recorded but does
    // not stop the test.
    EXPECT_TRUE(peer->WaitFor(peer->address() + " joined\n"));
    EXPECT_TRUE(peer->Send("rename|" + name + "\n"));
    EXPECT_TRUE(peer->WaitFor("you are now " + name + "\n"));
    return peer;
  }

  TempDir dir_;
  std::string socket_, state_;
};

TEST_F(OperatorTest, EveryCommandOnALoneServer) {
  auto server = Start();
  ASSERT_TRUE(server->started());
  auto carol = Named(server->port(), "carol");
  auto dave = Named(server->port(), "dave");
  ASSERT_TRUE(carol->WaitFor(" is now dave\n"));
  ASSERT_TRUE(carol->Send("first\n"));
  ASSERT_TRUE(dave->WaitFor("carol: first\n"));

  CtlResult users = Ctl(socket_, {"users"});
  EXPECT_EQ(users.status, 0) << users.err;
  // name, address, node, since, lines, queued, held
  const std::string since_prefix = "\t\t20";
  // The node field is empty on a lone server, hence two tabs in a row; "20" is how the year in
  // `since` begins.
  EXPECT_NE(users.out.find("user\tcarol\t" + carol->address() + since_prefix),
            std::string::npos)
      << Escape(users.out);
  // The rename counts as a line too, so carol has 2 with "first" while dave has 1: this row end
  // can only be hers.
  EXPECT_NE(users.out.find("\t2\t0\t-\n"), std::string::npos)
      << "carol sent two lines: " << Escape(users.out);
  EXPECT_NE(users.out.find("user\tdave\t" + dave->address()),
            std::string::npos);
  CtlResult some = Ctl(socket_, {"users", "c*"});
  EXPECT_EQ(some.out.find("dave"), std::string::npos) << Escape(some.out);
  EXPECT_NE(some.out.find("user\tcarol\t"), std::string::npos);

  CtlResult say = Ctl(socket_, {"say", "maintenance at noon"});
  EXPECT_EQ(say.status, 0) << say.err;
  EXPECT_TRUE(carol->WaitFor("server: maintenance at noon\n"));
  EXPECT_TRUE(dave->WaitFor("server: maintenance at noon\n"));

  // A muted user is told once; nobody hears them, they hear the others.
  CtlResult mute = Ctl(socket_, {"mute", "carol", "5m"});
  EXPECT_EQ(mute.status, 0) << mute.err;
  // What carol had before the mute is left out of the searches below.
  size_t mark = carol->received().size();
  // Three lines in one write, two of talk and one command, so that the single notice is checked
  // against both kinds.
  ASSERT_TRUE(carol->Send("hidden one\nhidden two\nrename|carla\n"));
  EXPECT_TRUE(carol->WaitFor("you are muted by an operator until 20", mark));
  ASSERT_TRUE(dave->Send("ping\n"));
  ASSERT_TRUE(carol->WaitFor("dave: ping\n", mark));
  EXPECT_EQ(dave->received().find("hidden"), std::string::npos);
  EXPECT_EQ(dave->received().find("carla"), std::string::npos);
  std::string told = carol->received().substr(mark);
  // The first and the last match are at the same place, so the notice came exactly once; that it
  // came at all was checked above.
  EXPECT_EQ(told.find("you are muted"), told.rfind("you are muted"))
      << Escape(told);

  CtlResult stats = Ctl(socket_, {"stats"});
  EXPECT_EQ(stats.status, 0) << stats.err;
  EXPECT_NE(stats.out.find("stat\tchat_users\t2\n"), std::string::npos)
      << Escape(stats.out);

  CtlResult kick = Ctl(socket_, {"kick", "dave", "being rude"});
  EXPECT_EQ(kick.status, 0) << kick.err;
  EXPECT_TRUE(dave->WaitForEnd());
  EXPECT_TRUE(dave->WaitFor("disconnected by an operator: being rude\n"));
  EXPECT_TRUE(carol->WaitFor("dave left\n"));
  EXPECT_TRUE(server->process().WaitForErrors("kick dave " + dave->address() +
                                              ": being rude\n"));
}

TEST_F(OperatorTest, MistakesAreToldWithAStatus) {
  auto server = Start();
  ASSERT_TRUE(server->started());
  struct Case {
    std::vector<std::string> words;
    std::string err;
  };
  // Each mistake has to give status 1, its message on stderr and nothing on stdout. The /40 is
  // more than the 32 bits of an IPv4 address, and `mute carol` fails on its missing duration
  // although no carol is online.
  const std::vector<Case> cases = {
      {{"shutdown"}, "unknown command \"shutdown\""},
      {{"ban", "192.0.2.7", "30x"}, "bad duration \"30x\""},
      {{"ban", "192.0.2.7/40"}, "bad address"},
      {{"kick", "nobody"}, "no user called nobody"},
      {{"mute", "carol"}, "usage: mute NAME DURATION"},
      {{"unban", "192.0.2.0/24"}, "no ban of 192.0.2.0/24"},
  };
  for (const Case& c : cases) {
    CtlResult r = Ctl(socket_, c.words);
    EXPECT_EQ(r.status, 1) << c.err;
    EXPECT_NE(r.err.find(c.err), std::string::npos) << Escape(r.err);
    EXPECT_EQ(r.out, "");
  }
}

TEST_F(OperatorTest, BansCloseRefuseQuietlyAndOutliveARestart) {
  auto server = Start();
  ASSERT_TRUE(server->started());
  auto carol = Named(server->port(), "carol");
  auto mallory = Named(server->port(), "mallory", "127.0.0.9");
  CtlResult ban = Ctl(socket_, {"ban", "127.0.0.9", "1h", "flooding"});
  EXPECT_EQ(ban.status, 0) << ban.err;
  EXPECT_TRUE(mallory->WaitForEnd());
  EXPECT_NE(mallory->received().find("banned: flooding\n"), std::string::npos);
  EXPECT_TRUE(carol->WaitFor("mallory left\n"));

  // A newcomer gets one line, and nobody hears of it.
  TestPeer again(server->port(), "127.0.0.1", false, "127.0.0.9");
  EXPECT_TRUE(again.WaitForEnd());
  // Compared whole, not searched: a join line or a list of users beside the refusal would fail it.
  EXPECT_EQ(again.received(), "banned: flooding\n");
  CtlResult bans = Ctl(socket_, {"bans"});
  EXPECT_NE(bans.out.find("ban\t127.0.0.9\t20"), std::string::npos)
      << Escape(bans.out);
  EXPECT_NE(bans.out.find("\tflooding\n"), std::string::npos);

  // Stopped and started again on the same state: still out.
  server.reset();
  carol.reset();
  // Start() runs before the assignment drops the old pointer, so without the reset above two
  // servers would be up at once on the same socket path and state directory.
  server = Start();
  ASSERT_TRUE(server->started()) << Escape(server->process().Errors());
  TestPeer listener(server->port());
  ASSERT_TRUE(listener.WaitFor(" joined\n"));
  TestPeer after(server->port(), "127.0.0.1", false, "127.0.0.9");
  EXPECT_TRUE(after.WaitForEnd());
  EXPECT_EQ(after.received(), "banned: flooding\n");
  ASSERT_TRUE(listener.Send("who\n"));
  // Waits for a newline past what has already arrived, so the search below covers text that came
  // after `who` was sent.
  ASSERT_TRUE(listener.WaitFor("\n", listener.received().size()));
  EXPECT_EQ(listener.received().find(after.address()), std::string::npos)
      << Escape(listener.received());

  // The ban lifted here was read back from the state directory, so this also shows that a restored
  // ban can be removed, not just enforced.
  EXPECT_EQ(Ctl(socket_, {"unban", "127.0.0.9"}).status, 0);
  TestPeer back(server->port(), "127.0.0.1", false, "127.0.0.9");
  EXPECT_TRUE(back.WaitFor(back.address() + " joined\n"));
}

TEST_F(OperatorTest, AMuteOutlivesARestart) {
  auto server = Start();
  ASSERT_TRUE(server->started());
  auto bob = Named(server->port(), "bob");
  ASSERT_EQ(Ctl(socket_, {"mute", "bob", "1h"}).status, 0);
  // Both the connection and the server go, so only the state directory can carry the mute over.
  // Bob returns on a new connection, which means the mute follows the name.
  bob.reset();
  server.reset();
  server = Start();
  ASSERT_TRUE(server->started()) << Escape(server->process().Errors());
  auto carol = Named(server->port(), "carol");
  bob = Named(server->port(), "Bob");  // the same name, as names compare
  ASSERT_TRUE(bob->Send("still here?\n"));
  EXPECT_TRUE(bob->WaitFor("you are muted by an operator until "));
  ASSERT_TRUE(carol->Send("anyone?\n"));
  ASSERT_TRUE(bob->WaitFor("carol: anyone?\n"));
  EXPECT_EQ(carol->received().find("still here?"), std::string::npos)
      << Escape(carol->received());
}

TEST_F(OperatorTest, TheLogNamesPeople) {
  auto server = Start();
  ASSERT_TRUE(server->started());
  // A reference into `server`, good only while that object lives; this test never restarts it.
  ChildProcess& log = server->process();
  auto carol = Named(server->port(), "carol");
  // The log knows a user by address until the first rename and by name after it; the disconnect
  // line below gives both.
  EXPECT_TRUE(log.WaitForErrors("connect " + carol->address() + "\n"));
  EXPECT_TRUE(log.WaitForErrors(carol->address() + " is now carol\n"));
  ASSERT_TRUE(carol->Send("rename|carla\n"));
  EXPECT_TRUE(log.WaitForErrors("carol is now carla\n"));
  EXPECT_EQ(Ctl(socket_, {"mute", "carla", "1h"}).status, 0);
  EXPECT_TRUE(log.WaitForErrors("mute carla until 20"));
  std::string address = carol->address();
  // Only carol's sending side is closed, so she can still read to the end while the server sees a
  // close by its peer.
  carol->ShutdownSending();
  EXPECT_TRUE(carol->WaitForEnd());
  EXPECT_TRUE(log.WaitForErrors("disconnect " + address +
                                ": closed by peer (carla)\n"));

  // With no duration given, "spam" is taken as the reason and the log line has no "until".
  EXPECT_EQ(Ctl(socket_, {"ban", "127.0.0.9", "spam"}).status, 0);
  EXPECT_TRUE(log.WaitForErrors("ban 127.0.0.9: spam\n"));
  // Newcomers turned away in a burst: one line, then a count.
  for (int i = 0; i < 5; ++i) {
    TestPeer banned(server->port(), "127.0.0.1", false, "127.0.0.9");
    EXPECT_TRUE(banned.WaitForEnd());
    EXPECT_EQ(banned.received(), "banned: spam\n");
  }
  // Longer than the second during which refusals are only counted. Of the five above the first was
  // logged and four were held back, so the next one reports "4 more" and does not count itself.
  std::this_thread::sleep_for(1100ms);
  TestPeer last(server->port(), "127.0.0.1", false, "127.0.0.9");
  EXPECT_TRUE(last.WaitForEnd());
  EXPECT_TRUE(log.WaitForErrors(
      "refuse " + last.address() +
      ": banned: spam (and 4 more refused since the last report)\n"))
      << Escape(log.Errors());
  std::string all = log.Errors();
  size_t first = all.find(": banned: spam\n");
  EXPECT_NE(first, std::string::npos) << Escape(all);
  EXPECT_EQ(all.find(": banned: spam\n", first + 1), std::string::npos)
      << Escape(all);
}

TEST_F(OperatorTest, OverTlsTheBanIsToldAfterTheHandshake) {
  std::string ncat = FindProgram("ncat");
  if (ncat.empty()) {
    if (getenv("CI")) FAIL() << "ncat missing (Debian: ncat)";
    GTEST_SKIP() << "ncat missing (Debian: ncat)";
  }
  ServerProcess server("127.0.0.1", {"-control", socket_}, Wire::kTls);
  ASSERT_TRUE(server.started());
  // The /8 covers every 127.x.x.x address although host bits are set in the one given. The
  // client's -4 matters here: localhost could otherwise resolve to ::1, outside both the ban and
  // the address the server listens on.
  ASSERT_EQ(Ctl(socket_, {"ban", "127.0.0.1/8", "go away"}).status, 0);
  ChildProcess client({ncat, "-4", "--recv-only", "--ssl", "--ssl-verify",
                       "--ssl-trustfile", TestCerts().ca, "localhost",
                       std::to_string(server.port())});
  ExitStatus status = client.Wait();
  EXPECT_TRUE(status.exited) << client.Errors();
  // The client checks the certificate against the test CA, so the line can only arrive through a
  // finished handshake.
  EXPECT_EQ(client.Output(), "banned: go away\n") << client.Errors();
  EXPECT_TRUE(server.process().WaitForErrors(": banned: go away\n"));
}

TEST_F(OperatorTest, ACorruptBanFileStopsTheStart) {
  {
    std::ofstream file(state_ + "/bans");
    file << "chat-server bans 1\n192.0.2.7\tyesterday\t-\tx\n";
  }
  ChildProcess server({ServerBinary(), "-port", "0", "-state-dir", state_});
  ExitStatus status = server.Wait();
  EXPECT_TRUE(status.exited);
  // The server has to exit rather than run without its bans, which would let everyone on the list
  // back in.
  EXPECT_EQ(status.code, 1);
  EXPECT_EQ(server.Errors(),
            "chat-server: " + state_ + "/bans:2: bad time \"yesterday\"\n");
}

TEST_F(OperatorTest, GarbageAndHalfLinesHoldNobodyUp) {
  auto server = Start();
  ASSERT_TRUE(server->started());
  auto carol = Named(server->port(), "carol");
  auto dave = Named(server->port(), "dave");
  UniqueFd half = ConnectControl(socket_);
  ASSERT_TRUE(half.valid());
  // No newline, so this is not yet a command; `half` stays open to the end of the test, which
  // keeps the server waiting on it throughout.
  ASSERT_TRUE(WriteAll(half.get(), "kick car"));
  UniqueFd garbage = ConnectControl(socket_);
  ASSERT_TRUE(garbage.valid());
  // No newline in here either: the server cannot wait for the line to end and has to give up at a
  // length of its own.
  std::string junk(5000, '\xff');
  junk[100] = '\0';
  // The server reads no further than its limit: what it leaves unread
  // stays in the socket buffer.
  (void)::send(garbage.get(), junk.data(), junk.size(), MSG_NOSIGNAL);

  auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(carol->Send("still talking\n"));
  EXPECT_TRUE(dave->WaitFor("carol: still talking\n"));
  CtlResult stats = Ctl(socket_, {"stats"});
  EXPECT_EQ(stats.status, 0) << stats.err;
  // One limit for the chat line and the ctl call together, both made while the two bad connections
  // are open.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
  std::string answer;
  char buffer[256];
  ssize_t n = ::recv(garbage.get(), buffer, sizeof buffer, 0);
  if (n > 0) answer.assign(buffer, static_cast<size_t>(n));
  // rfind from position 0 tests for a prefix. If the read gave nothing, `answer` is still empty
  // and this fails.
  EXPECT_EQ(answer.rfind("error: ", 0), 0u) << Escape(answer);
  // The half line was never carried out.
  EXPECT_EQ(carol->received().find("disconnected"), std::string::npos);
}

TEST_F(OperatorTest, AnotherUserIsTurnedAway) {
  // Only root may switch to another user with setpriv, so elsewhere the test is skipped.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run as nobody";
  auto server = Start();
  ASSERT_TRUE(server->started());
  const std::vector<std::string> nobody = {"setpriv", "--reuid=nobody",
                                           "--regid=nogroup", "--clear-groups"};
  // The socket's mode alone keeps them out...
  ASSERT_EQ(::chmod(dir_.path().c_str(), 0755), 0);
  // The directory was opened first so that nobody can get as far as the socket; otherwise the
  // denial might come from the directory and say nothing about the socket's mode.
  CtlResult denied = Ctl(socket_, {"stats"}, nobody);
  EXPECT_EQ(denied.status, 1);
  EXPECT_NE(denied.err.find("permission denied"), std::string::npos)
      << Escape(denied.err);
  EXPECT_EQ(denied.out, "");
  // ...and with the mode opened up, so do their credentials.
  ASSERT_EQ(::chmod(socket_.c_str(), 0666), 0);
  // Now the connection itself succeeds and the refusal comes from the server, hence the different
  // message.
  CtlResult refused = Ctl(socket_, {"stats"}, nobody);
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("only root and the server's own user may use the "
                             "control socket"),
            std::string::npos)
      << Escape(refused.err);
  EXPECT_EQ(refused.out, "");
  // Turning others away must not shut out the rightful user, here root, who started the server.
  EXPECT_EQ(Ctl(socket_, {"stats"}).status, 0);
}

}  // namespace
