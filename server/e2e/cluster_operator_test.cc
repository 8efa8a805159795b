// The operator's commands across two servers sharing a room through a
// real redis-server: bans, mutes, kicks and `users` made on one node
// reach the other, and the link's figures show on /metrics.

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "harness/temp_dir.h"
#include "testsupport/child_process.h"
#include "testsupport/deadline.h"
#include "testsupport/escape.h"
#include "testsupport/metrics_scrape.h"
#include "testsupport/redis_process.h"
#include "testsupport/server_process.h"
#include "testsupport/test_peer.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Heartbeat, silence, name TTL in milliseconds: the nodes find each
// other quickly.
constexpr char kQuickTiming[] = "100,1000,1500";
// Every change made on one node holds on the others within this.
constexpr auto kEverywhere = 1s;

struct CtlResult {
  std::string out, err;
  int status = -1;
};

CtlResult Ctl(const std::string& socket,
              const std::vector<std::string>& words) {
  std::vector<std::string> argv = {CHAT_SERVER_CTL_BINARY, "-control", socket};
  argv.insert(argv.end(), words.begin(), words.end());
  ChildProcess ctl(argv);
  ExitStatus status = ctl.Wait();
  return {ctl.Output(), ctl.Errors(), status.exited ? status.code : -1};
}

// What a connection from `source` to `port` is told first: the room's
// greeting or the ban's one line.
std::string FirstLine(int port, const char* source) {
  TestPeer p(port, "127.0.0.1", false, source);
  if (!p.WaitFor("\n", 0, 2s)) return "";
  return p.received().substr(0, p.received().find('\n') + 1);
}

// The number after "TEXT " in the server's log, up to the end of its line.
int PortInLog(ServerProcess& node, const std::string& text) {
  Clock::time_point deadline = Clock::now() + kDeadline;
  while (Clock::now() < deadline) {
    std::string log = node.process().Errors();
    size_t at = log.find(text);
    if (at != std::string::npos && log.find('\n', at) != std::string::npos) {
      return std::atoi(log.c_str() + at + text.size());
    }
    std::this_thread::sleep_for(10ms);
  }
  return 0;
}

// The value of the series `name` in a scrape; -1 when it is absent.
double Sample(const std::string& text, const std::string& name) {
  size_t at = text.find("\n" + name + " ");
  return at == std::string::npos
             ? -1
             : std::atof(text.c_str() + at + name.size() + 2);
}

class ClusterOperatorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_REDIS();
    ::setenv("CHAT_CLUSTER_TIMING", kQuickTiming, 1);
    ASSERT_TRUE(dir_.Make("chat-cluster-operator").ok());
    redis_ = std::make_unique<RedisProcess>();
    ASSERT_TRUE(redis_->started());
    a_ = Node("a");
    b_ = Node("b");
    // Each knows the other once a user of each is seen on the other:
    // the second one joining, the first one listed.
    watcher_a_ = std::make_unique<TestPeer>(a_->port());
    ASSERT_TRUE(watcher_a_->WaitFor(watcher_a_->address() + " joined\n"));
    watcher_b_ = std::make_unique<TestPeer>(b_->port());
    ASSERT_TRUE(watcher_a_->WaitFor(watcher_b_->address() + " joined\n"));
    Clock::time_point deadline = Clock::now() + kDeadline;
    size_t from = 0;
    do {
      from = watcher_b_->received().size();
      ASSERT_TRUE(watcher_b_->Send("who\n"));
    } while (!watcher_b_->WaitFor(watcher_a_->address() + "\n", from, 100ms) &&
             Clock::now() < deadline);
    ASSERT_LT(Clock::now(), deadline) << Escape(watcher_b_->received());
  }
  void TearDown() override { ::unsetenv("CHAT_CLUSTER_TIMING"); }

  std::unique_ptr<ServerProcess> Node(const std::string& name,
                                      std::vector<std::string> more = {}) {
    std::vector<std::string> args = {"-redis", redis_->address(), "-room",
                                     "ops",    "-control",        Socket(name)};
    // The tests knock again and again from the same addresses.
    args.insert(args.end(), {"-max-per-ip-10min", "0"});
    args.insert(args.end(), more.begin(), more.end());
    auto node = std::make_unique<ServerProcess>("127.0.0.1", args);
    EXPECT_TRUE(node->started());
    EXPECT_TRUE(node->process().WaitForErrors("redis: connected"));
    return node;
  }
  std::string Socket(const std::string& name) const {
    return dir_.path() + "/" + name;
  }
  // A user on `node` called `name`, seen by both watchers.
  std::unique_ptr<TestPeer> User(ServerProcess& node, const std::string& name,
                                 const char* source = nullptr) {
    auto peer =
        std::make_unique<TestPeer>(node.port(), "127.0.0.1", false, source);
    EXPECT_TRUE(peer->WaitFor(" joined\n"));
    EXPECT_TRUE(peer->Send("rename|" + name + "\n"));
    EXPECT_TRUE(peer->WaitFor("you are now " + name + "\n"));
    EXPECT_TRUE(watcher_a_->WaitFor(" is now " + name + "\n"));
    EXPECT_TRUE(watcher_b_->WaitFor(" is now " + name + "\n"));
    return peer;
  }

  TempDir dir_;
  std::unique_ptr<RedisProcess> redis_;
  std::unique_ptr<ServerProcess> a_, b_;
  std::unique_ptr<TestPeer> watcher_a_, watcher_b_;
};

TEST_F(ClusterOperatorTest, ABanOnOneNodeHoldsOnTheOtherAndIsLiftedEverywhere) {
  auto mallory = User(*b_, "mallory", "127.0.0.9");
  Clock::time_point banned = Clock::now();
  CtlResult ban = Ctl(Socket("a"), {"ban", "127.0.0.9", "flooding"});
  ASSERT_EQ(ban.status, 0) << ban.out << ban.err;
  // Closed on the other node, within the second.
  EXPECT_TRUE(mallory->WaitForEnd(kEverywhere + 500ms));
  EXPECT_LE(Clock::now() - banned, kEverywhere + 500ms);
  EXPECT_NE(mallory->received().find("banned: flooding\n"), std::string::npos)
      << Escape(mallory->received());
  EXPECT_TRUE(watcher_a_->WaitFor("mallory left\n"));
  // A newcomer there is refused with the one line; nobody hears of it.
  EXPECT_EQ(FirstLine(b_->port(), "127.0.0.9"), "banned: flooding\n");
  CtlResult bans = Ctl(Socket("b"), {"bans"});
  EXPECT_EQ(bans.status, 0);
  EXPECT_NE(bans.out.find("ban\t127.0.0.9\t"), std::string::npos)
      << Escape(bans.out);
  EXPECT_NE(bans.out.find("\t-\tflooding\n"), std::string::npos);

  // Lifted on the other node: lifted on both.
  ASSERT_EQ(Ctl(Socket("b"), {"unban", "127.0.0.9"}).status, 0);
  std::this_thread::sleep_for(kEverywhere);
  for (ServerProcess* node : {a_.get(), b_.get()}) {
    EXPECT_NE(FirstLine(node->port(), "127.0.0.9"), "banned: flooding\n");
  }
  CtlResult none = Ctl(Socket("a"), {"bans"});
  EXPECT_EQ(none.status, 0);
  EXPECT_EQ(none.out, "") << Escape(none.out);
}

TEST_F(ClusterOperatorTest, ABanWithADurationEndsOnBothNodes) {
  Clock::time_point banned = Clock::now();
  ASSERT_EQ(Ctl(Socket("a"), {"ban", "127.0.0.8", "3s", "cool"}).status, 0);
  // Whether each node lets a newcomer from there in, asked until `until`.
  auto lets_in = [](ServerProcess& node, bool in, Clock::time_point until) {
    do {
      std::string first = FirstLine(node.port(), "127.0.0.8");
      if (in ? first.find(" joined\n") != std::string::npos
             : first == "banned: cool\n") {
        return true;
      }
      std::this_thread::sleep_for(100ms);
    } while (Clock::now() < until);
    return false;
  };
  for (ServerProcess* node : {a_.get(), b_.get()}) {
    EXPECT_TRUE(lets_in(*node, false, banned + kEverywhere));
  }
  // Redis drops the key; each node has the time it had left, to the
  // second.
  for (ServerProcess* node : {a_.get(), b_.get()}) {
    EXPECT_TRUE(lets_in(*node, true, banned + 3s + kEverywhere + 1s));
    EXPECT_GE(Clock::now() - banned, 2s);
  }
  CtlResult none = Ctl(Socket("b"), {"bans"});
  EXPECT_EQ(none.status, 0);
  EXPECT_EQ(none.out, "") << Escape(none.out);
}

TEST_F(ClusterOperatorTest, KickAndUsersReachTheOtherNode) {
  auto carol = User(*a_, "carol");
  auto bob = User(*b_, "bob");
  CtlResult users = Ctl(Socket("a"), {"users"});
  ASSERT_EQ(users.status, 0) << users.out << users.err;
  std::string node_a = "127.0.0.1:" + std::to_string(a_->port());
  std::string node_b = "127.0.0.1:" + std::to_string(b_->port());
  EXPECT_NE(
      users.out.find("user\tcarol\t" + carol->address() + "\t" + node_a + "\t"),
      std::string::npos)
      << Escape(users.out);
  EXPECT_NE(
      users.out.find("user\tbob\t" + bob->address() + "\t" + node_b + "\t"),
      std::string::npos)
      << Escape(users.out);
  // A pattern is applied on every node.
  CtlResult only = Ctl(Socket("b"), {"users", "b*"});
  EXPECT_EQ(only.out.find("carol"), std::string::npos) << Escape(only.out);
  EXPECT_NE(only.out.find("user\tbob\t"), std::string::npos);

  CtlResult kick = Ctl(Socket("a"), {"kick", "bob", "be", "nice"});
  EXPECT_EQ(kick.status, 0) << kick.out << kick.err;
  EXPECT_TRUE(bob->WaitForEnd(kEverywhere));
  EXPECT_NE(bob->received().find("disconnected by an operator: be nice\n"),
            std::string::npos)
      << Escape(bob->received());
  EXPECT_TRUE(carol->WaitFor("bob left\n"));
  CtlResult nobody = Ctl(Socket("a"), {"kick", "bob"});
  EXPECT_EQ(nobody.status, 1);
  EXPECT_NE(nobody.err.find("no user called bob"), std::string::npos)
      << nobody.err;
}

// A rename that Redis has to agree to is logged once it has, and the
// user leaves under the name they had then.
TEST_F(ClusterOperatorTest, TheLogNamesRenamesRedisAgreedTo) {
  ChildProcess& log = b_->process();
  auto carol = User(*b_, "carol");
  EXPECT_TRUE(log.WaitForErrors(carol->address() + " is now carol\n"));
  ASSERT_TRUE(carol->Send("rename|carla\n"));
  ASSERT_TRUE(carol->WaitFor("you are now carla\n"));
  EXPECT_TRUE(log.WaitForErrors("carol is now carla\n"));
  std::string address = carol->address();
  carol->ShutdownSending();
  EXPECT_TRUE(carol->WaitForEnd());
  EXPECT_TRUE(log.WaitForErrors("disconnect " + address +
                                ": closed by peer (carla)\n"));
}

TEST_F(ClusterOperatorTest, ASayReachesEveryNodeOnce) {
  ASSERT_EQ(Ctl(Socket("b"), {"say", "back", "in", "5", "minutes"}).status, 0);
  for (TestPeer* p : {watcher_a_.get(), watcher_b_.get()}) {
    EXPECT_TRUE(p->WaitFor("server: back in 5 minutes\n"));
  }
  ASSERT_TRUE(watcher_b_->Send("after\n"));
  ASSERT_TRUE(watcher_a_->WaitFor(": after\n"));
  for (TestPeer* p : {watcher_a_.get(), watcher_b_.get()}) {
    size_t first = p->received().find("server: back");
    EXPECT_EQ(p->received().find("server: back", first + 1), std::string::npos)
        << Escape(p->received());
  }
}

TEST_F(ClusterOperatorTest, AMuteOnOneNodeSilencesTheUserOnTheOther) {
  auto carol = User(*a_, "carol");
  auto dave = User(*b_, "dave");
  auto bob = User(*b_, "bob");
  ASSERT_EQ(Ctl(Socket("a"), {"mute", "bob", "1m"}).status, 0);
  std::this_thread::sleep_for(kEverywhere);
  ASSERT_TRUE(bob->Send("anybody there?\nhello?\n"));
  EXPECT_TRUE(bob->WaitFor("you are muted by an operator until "));
  ASSERT_TRUE(dave->Send("after bob\n"));
  for (TestPeer* other : {carol.get(), bob.get()}) {
    EXPECT_TRUE(other->WaitFor("dave: after bob\n"));
  }
  for (TestPeer* other : {carol.get(), dave.get(), watcher_a_.get()}) {
    EXPECT_EQ(other->received().find("bob: "), std::string::npos)
        << Escape(other->received());
  }
  // Told once, not at every line nor at every reading of the mutes.
  size_t told = 0;
  for (size_t at = 0;
       (at = bob->received().find("you are muted", at)) != std::string::npos;
       ++at) {
    ++told;
  }
  EXPECT_EQ(told, 1u) << Escape(bob->received());
}

// Without Redis a node acts on its own users and says it did no more;
// once back, the room's list is the one in force.
TEST_F(ClusterOperatorTest, WhileRedisIsAwayCommandsHoldHereAndSaySo) {
  redis_->Kill();
  ASSERT_TRUE(a_->process().WaitForErrors("serving local users only"));
  CtlResult ban = Ctl(Socket("a"), {"ban", "127.0.0.7", "alone"});
  EXPECT_EQ(ban.status, 1);
  EXPECT_NE(ban.err.find("done on this server only: it is out of touch with "
                         "the rest of the room"),
            std::string::npos)
      << ban.err;
  EXPECT_EQ(FirstLine(a_->port(), "127.0.0.7"), "banned: alone\n");
  CtlResult users = Ctl(Socket("a"), {"users"});
  EXPECT_EQ(users.status, 1);
  EXPECT_NE(users.out.find("user\t" + watcher_a_->address()), std::string::npos)
      << Escape(users.out);
  EXPECT_EQ(users.out.find(watcher_b_->address()), std::string::npos);
  EXPECT_NE(users.err.find("its own users only"), std::string::npos)
      << users.err;

  ASSERT_TRUE(redis_->Restart());
  ASSERT_TRUE(a_->process().WaitForErrors("redis: connected again"));
  Clock::time_point deadline = Clock::now() + kDeadline;
  std::string first;
  do {
    first = FirstLine(a_->port(), "127.0.0.7");
    if (first != "banned: alone\n") break;
    std::this_thread::sleep_for(50ms);
  } while (Clock::now() < deadline);
  EXPECT_NE(first.find(" joined\n"), std::string::npos) << Escape(first);
}

TEST_F(ClusterOperatorTest, MetricsShowTheLinkAndTheTimeOfLinesBetweenNodes) {
  auto c = Node("c", {"-metrics", "127.0.0.1:0"});
  int port = PortInLog(*c, "metrics on 127.0.0.1:");
  ASSERT_GT(port, 0);
  TestPeer here(c->port());
  ASSERT_TRUE(here.WaitFor(" joined\n"));
  // Lines from another node until some arrive here.
  Clock::time_point deadline = Clock::now() + kDeadline;
  while (Clock::now() < deadline && !here.WaitFor(": over\n", 0, 100ms)) {
    watcher_a_->Send("over\n");
  }
  std::string text = ScrapeMetrics(port);
  EXPECT_EQ(Sample(text, "chat_redis_up"), 1) << text;
  // A busy machine may have dropped the link already; Redis's death
  // must add one.
  double reconnections = Sample(text, "chat_redis_reconnections_total");
  EXPECT_GE(reconnections, 0) << text;
  EXPECT_GE(Sample(text, "chat_node_line_seconds_count"), 1) << text;
  EXPECT_GE(Sample(text, "chat_node_line_seconds_bucket{le=\"+Inf\"}"), 1);

  // The gauge follows the link down and up again.
  auto link_becomes = [&](double up) {
    Clock::time_point until = Clock::now() + kDeadline;
    while (Clock::now() < until) {
      text = ScrapeMetrics(port);
      if (Sample(text, "chat_redis_up") == up) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  };
  redis_->Kill();
  EXPECT_TRUE(link_becomes(0)) << text;
  ASSERT_TRUE(redis_->Restart());
  EXPECT_TRUE(link_becomes(1)) << text;
  EXPECT_GE(Sample(text, "chat_redis_reconnections_total"), reconnections + 1)
      << text;

  PromtoolVerdict verdict = CheckWithPromtool(text);
  if (!verdict.found) {
    if (getenv("CI")) FAIL() << "promtool missing (Debian: prometheus)";
    GTEST_SKIP() << "promtool missing (Debian: prometheus)";
  }
  EXPECT_TRUE(verdict.passed) << verdict.said;
}

}  // namespace
