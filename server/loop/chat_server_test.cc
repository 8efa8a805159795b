// The loop's own policy, in process: a ChatServer stepped round by round
// by the test, its clients socket pairs the test holds the other ends of.

#include "server/loop/chat_server.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/fd_io.h"
#include "base/unique_fd.h"
#include "testsupport/deadline.h"
#include "testsupport/occurrences.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// One client: the test's end of its socket pair, and what came so far.
struct Peer {
  std::string name;  // the address the server was told, its first name
  UniqueFd fd;
  std::string got;
  bool ended = false;
  std::string unsent;  // what the socket has not taken yet

  // Sends what the socket takes now; the rest goes as the loop runs.
  bool Send(const std::string& text) {
    unsent += text;
    return Push();
  }
  bool Push() {
    while (!unsent.empty()) {
      ssize_t n = ::send(fd.get(), unsent.data(), unsent.size(),
                         MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK;
      unsent.erase(0, static_cast<size_t>(n));
    }
    return true;
  }
  // Takes what has arrived, without waiting.
  void Drain() {
    char buffer[65536];
    for (;;) {
      ssize_t n = ReadSome(fd.get(), buffer, sizeof buffer);
      if (n > 0) {
        got.append(buffer, static_cast<size_t>(n));
        continue;
      }
      if (n == 0) ended = true;
      return;
    }
  }
};

// Public: the cases of a table act on it too.
class ServerLoop : public ::testing::Test {
 public:
  void Start() {
    server_ = std::make_unique<ChatServer>(options_);
    ASSERT_TRUE(server_->Start("127.0.0.1", 0).ok());
  }

  // A client whose name is `name` (an address, as the server names
  // newcomers); `buffer` > 0 makes its socket hold few bytes each way.
  Peer& Connect(const std::string& name, int buffer = 0) {
    int ends[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC,
                           0, ends),
              0);
    if (buffer > 0) {
      for (int fd : ends) {
        ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
      }
    }
    peers_.push_back(std::make_unique<Peer>());
    Peer& peer = *peers_.back();
    peer.name = name;
    peer.fd.Reset(ends[0]);
    server_->Adopt(UniqueFd(ends[1]), name);
    EXPECT_TRUE(RunUntil([&] { return Has(peer, name + " joined\n"); }));
    return peer;
  }

  // Rounds of the loop until `done` holds, the peers read (but for the
  // deaf ones) after each; false at the deadline.
  bool RunUntil(const std::function<bool()>& done,
                std::chrono::milliseconds timeout = kDeadline) {
    Clock::time_point deadline = Clock::now() + timeout;
    for (;;) {
      for (auto& p : peers_) {
        p->Push();
        if (p.get() != deaf_) p->Drain();
      }
      if (done()) return true;
      if (Clock::now() >= deadline) return false;
      if (!server_->Round(10).ok()) return false;
    }
  }

  static bool Has(const Peer& peer, const std::string& text) {
    return peer.got.find(text) != std::string::npos;
  }

  ChatServer::Options options_;
  std::unique_ptr<ChatServer> server_;
  std::vector<std::unique_ptr<Peer>> peers_;
  Peer* deaf_ = nullptr;  // not read by RunUntil
};

TEST_F(ServerLoop, TurnsGoRoundRobin) {
  options_.flood_rate = 0;  // no budget: only the turns share the loop
  Start();
  Peer& a = Connect("10.0.0.1:1");
  Peer& b = Connect("10.0.0.2:2");
  Peer& c = Connect("10.0.0.3:3");
  // Far more lines from a than one turn takes, all in one read, and one
  // line from b in the same round.
  const size_t kMany = 2000;
  std::string burst;
  for (size_t i = 0; i < kMany; ++i) burst += "a\n";
  ASSERT_TRUE(a.Send(burst));
  ASSERT_TRUE(b.Send("b\n"));
  ASSERT_TRUE(
      RunUntil([&] { return Occurrences(c.got, a.name + ": a\n") == kMany; }));
  size_t at = c.got.find(b.name + ": b\n");
  ASSERT_NE(at, std::string::npos) << c.got;
  size_t before = Occurrences(c.got.substr(0, at), a.name + ": a\n");
  // Two waiting: a turn each of at most half a pass, then the other's.
  EXPECT_LE(before, TurnQueue::kLinesPerPass / 2)
      << "b waited for more than a's turn";
}

TEST_F(ServerLoop, AConnectionPastItsBudgetIsHeldBackUntilItRefills) {
  options_.flood_burst = 3;
  options_.flood_rate = 10;  // a line every 100 ms after the burst
  Start();
  Peer& a = Connect("10.0.0.1:1");
  Peer& c = Connect("10.0.0.3:3");
  std::string lines;
  for (int i = 0; i < 8; ++i) lines += "line " + std::to_string(i) + "\n";
  Clock::time_point sent = Clock::now();
  ASSERT_TRUE(a.Send(lines));
  std::string from_a = a.name + ": line ";
  // The burst at once, then the rest as the budget refills, in order.
  ASSERT_TRUE(RunUntil([&] { return Occurrences(c.got, from_a) == 8; }));
  EXPECT_GE(Clock::now() - sent, 400ms) << "five lines at ten a second";
  for (int i = 0; i < 8; ++i) {
    size_t at = c.got.find(from_a + std::to_string(i) + "\n");
    size_t next = c.got.find(from_a + std::to_string(i + 1) + "\n");
    EXPECT_TRUE(at != std::string::npos && (i == 7 || at < next)) << c.got;
  }
}

// The ways a connection ends: how the client brings it about, what it
// reads last, and what the others hear.
TEST_F(ServerLoop, TheWaysAConnectionEnds) {
  struct Case {
    std::string what;
    std::function<void(ChatServer::Options*)> configure;
    int buffer;  // of the client's socket; 0: the system's
    std::function<void(ServerLoop&, Peer& a, Peer& c)> act;
    std::string a_reads_last;  // before the end of its stream
    std::string c_hears;       // from a, before a has left
  };
  const std::vector<Case> cases = {
      // The last line, without its line feed, is cut at the end of the
      // input and handled before it leaves; the budget holds back the
      // ones before it on the way.
      {"its input ends in the middle of a line",
       [](ChatServer::Options* o) {
         o->flood_burst = 1;
         o->flood_rate = 50;
       },
       0,
       [](ServerLoop&, Peer& a, Peer&) {
         ASSERT_TRUE(a.Send("one\ntwo\nthree"));
         ASSERT_EQ(::shutdown(a.fd.get(), SHUT_WR), 0);
       },
       "10.0.0.3:3 joined\n", "10.0.0.1:1: three\n"},
      {"it does not take its output",
       [](ChatServer::Options* o) {
         o->flood_rate = 0;
         o->output.hard = 8 * 1024;
         o->output.soft = 4 * 1024;
       },
       4096,
       [](ServerLoop& t, Peer& a, Peer& c) {
         t.deaf_ = &a;
         std::string line(200, 'x');
         std::string lines;
         for (int i = 0; i < 2000; ++i) lines += line + "\n";
         ASSERT_TRUE(c.Send(lines));
         ASSERT_TRUE(t.RunUntil([&] { return Has(c, a.name + " left\n"); }));
         t.deaf_ = nullptr;
       },
       "disconnected: not reading\n", ""},
      {"it leaves a line unfinished",
       [](ChatServer::Options* o) { o->line_timeout = 1s; }, 0,
       [](ServerLoop&, Peer& a, Peer&) { ASSERT_TRUE(a.Send("half a li")); },
       "disconnected: line not finished in time\n", ""},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    options_ = {};
    k.configure(&options_);
    peers_.clear();
    Start();
    Peer& a = Connect("10.0.0.1:1", k.buffer);
    Peer& c = Connect("10.0.0.3:3");
    k.act(*this, a, c);
    EXPECT_TRUE(RunUntil([&] { return a.ended; })) << a.got;
    EXPECT_TRUE(a.got.ends_with(k.a_reads_last)) << a.got;
    EXPECT_TRUE(RunUntil([&] { return Has(c, a.name + " left\n"); })) << c.got;
    EXPECT_EQ(Occurrences(c.got, a.name + " left\n"), 1u) << c.got;
    EXPECT_LT(c.got.find(k.c_hears), c.got.find(a.name + " left\n")) << c.got;
  }
}

TEST_F(ServerLoop, AStopGoesBeforeWhatItsRoundBroughtAndSaysGoodbye) {
  Start();
  int stop[2];
  ASSERT_EQ(::pipe2(stop, O_CLOEXEC | O_NONBLOCK), 0);
  UniqueFd stop_writer(stop[1]);
  ASSERT_TRUE(server_->StopOn(UniqueFd(stop[0])).ok());
  Peer& a = Connect("10.0.0.1:1");
  Peer& c = Connect("10.0.0.3:3");
  // The line and the stop come in the same round: the stop wins.
  ASSERT_TRUE(a.Send("too late\n"));
  ASSERT_TRUE(WriteAll(stop_writer.get(), "x"));
  ASSERT_TRUE(server_->Round(1000).ok());
  EXPECT_TRUE(server_->stopped());
  for (Peer* p : {&a, &c}) {
    p->Drain();
    EXPECT_TRUE(p->ended);
    EXPECT_TRUE(p->got.ends_with("server shutting down\n")) << p->got;
    EXPECT_FALSE(Has(*p, "too late")) << p->got;
  }
}

}  // namespace
