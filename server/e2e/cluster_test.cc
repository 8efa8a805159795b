// Servers sharing one room through a real redis-server on loopback:
// what users on different nodes see, and what survives a node or Redis
// dying, hanging or coming back.

#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "harness/proc_stats.h"
#include "testsupport/deadline.h"
#include "testsupport/escape.h"
#include "testsupport/occurrences.h"
#include "testsupport/redis_process.h"
#include "testsupport/server_process.h"
#include "testsupport/test_peer.h"

namespace {

using namespace std::chrono_literals;

using Clock = std::chrono::steady_clock;

// Short enough that the suite stays quick, long enough for a busy
// machine: heartbeat, silence before a node counts as gone, name TTL,
// and how long a line waits for Redis before it is given up.
constexpr char kQuickTiming[] = "100,1000,1500,500";

// Sends `request` and waits for `reply` in what comes after it.
bool Ask(TestPeer& peer, const std::string& request, const std::string& reply,
         std::chrono::milliseconds timeout = kDeadline) {
  size_t from = peer.received().size();
  return peer.Send(request + "\n") && peer.WaitFor(reply, from, timeout);
}

// Once the nodes have found each other again after an outage: `from`,
// named `name`, sends numbered lines until one reaches `to` after its
// `to_from` bytes.
bool LinesCrossAgain(TestPeer& from, const std::string& name, TestPeer& to,
                     size_t to_from) {
  Clock::time_point deadline = Clock::now() + kDeadline;
  for (int i = 0; Clock::now() < deadline; ++i) {
    std::string line = "back " + std::to_string(i);
    from.Send(line + "\n");
    if (to.WaitFor(name + ": " + line + "\n", to_from, 200ms)) return true;
  }
  return false;
}

// Sends "who" until the listing names exactly `names`, in any order.
bool WhoShows(TestPeer& peer, std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  std::string want;
  for (const std::string& n : names) want += n + "\n";
  Clock::time_point deadline = Clock::now() + kDeadline;
  while (Clock::now() < deadline) {
    size_t from = peer.received().size();
    if (!peer.Send("who\n") || !peer.WaitFor("online users:\n", from)) break;
    // The listing is one write; wait for its last line.
    std::string last_name = "\n" + names.back() + "\n";
    peer.WaitFor(last_name, from, 200ms);
    std::string text = peer.received().substr(from);
    text = text.substr(text.find("online users:\n") + 14);
    std::vector<std::string> got;
    for (size_t at = 0; at < text.size();) {
      size_t end = text.find('\n', at);
      if (end == std::string::npos) break;
      got.push_back(text.substr(at, end - at));
      at = end + 1;
    }
    std::sort(got.begin(), got.end());
    std::string seen;
    for (const std::string& n : got) seen += n + "\n";
    if (seen == want) return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

// A file holding `text`, removed at the end.
class TempFile {
 public:
  explicit TempFile(const std::string& text) {
    char path[] = "/tmp/chat-secret-XXXXXX";
    int fd = ::mkstemp(path);
    if (fd >= 0) ::close(fd);
    path_ = path;
    std::ofstream(path_) << text;
  }
  ~TempFile() { ::unlink(path_.c_str()); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// A Redis command as the protocol frames it, any bytes in its words.
std::string Resp(const std::vector<std::string>& words) {
  std::string out = "*" + std::to_string(words.size()) + "\r\n";
  for (const std::string& w : words) {
    out += "$" + std::to_string(w.size()) + "\r\n" + w + "\r\n";
  }
  return out;
}

// One redis-server and chat-server nodes on it.
class ClusterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_REDIS();
    redis_ = std::make_unique<RedisProcess>();
    ASSERT_TRUE(redis_->started()) << "redis-server did not start";
  }
  void TearDown() override {
    nodes_.clear();
    redis_.reset();
    ::unsetenv("CHAT_CLUSTER_TIMING");
  }

  // Starts a node in the room, with `options` added, and waits until it
  // is connected to Redis.
  ServerProcess& AddNode(bool wait_for_redis = true,
                         std::vector<std::string> options = {}) {
    std::vector<std::string> args = {"-redis", redis_->address(), "-room", "t"};
    args.insert(args.end(), options.begin(), options.end());
    nodes_.push_back(std::make_unique<ServerProcess>("127.0.0.1", args));
    ServerProcess& node = *nodes_.back();
    EXPECT_TRUE(node.started());
    if (wait_for_redis) {
      EXPECT_TRUE(node.process().WaitForErrors("redis: connected"));
    }
    return node;
  }

  // Sends numbered lines from `from` until one reaches `to`.
  static bool LinesCross(TestPeer& from, TestPeer& to,
                         const std::string& sender) {
    size_t start = to.received().size();
    Clock::time_point deadline = Clock::now() + kDeadline;
    for (int i = 0; Clock::now() < deadline; ++i) {
      std::string line = "try " + std::to_string(i);
      if (!from.Send(line + "\n")) return false;
      if (to.WaitFor(sender + ": " + line + "\n", start, 200ms)) return true;
    }
    return false;
  }

  // What `p` heard, from byte `from` on, of its asking for `name`: 1 when
  // it got it, 0 when it was refused, -1 when neither came in time.
  static int RenameOutcome(TestPeer& p, size_t from, const std::string& name) {
    Clock::time_point deadline = Clock::now() + kDeadline;
    while (Clock::now() < deadline) {
      std::string got = p.received().substr(from);
      if (got.find("you are now " + name + "\n") != std::string::npos) {
        return 1;
      }
      if (got.find("name " + name + " is taken\n") != std::string::npos) {
        return 0;
      }
      p.WaitFor("\n", p.received().size(), 100ms);
    }
    return -1;
  }

  // `a` and `b` rename to `one`+N and `two`+N at the same moment, for
  // `rounds` rounds N: exactly one of the two gets its name each time.
  static void RaceRenames(TestPeer& a, const std::string& one, TestPeer& b,
                          const std::string& two, int rounds) {
    for (int round = 0; round < rounds; ++round) {
      std::string mine = one + std::to_string(round);
      std::string theirs = two + std::to_string(round);
      size_t from_a = a.received().size(), from_b = b.received().size();
      ASSERT_TRUE(a.Send("rename|" + mine + "\n"));
      ASSERT_TRUE(b.Send("rename|" + theirs + "\n"));
      // Each hears its success or the refusal, among the others' notices.
      ASSERT_EQ(
          RenameOutcome(a, from_a, mine) + RenameOutcome(b, from_b, theirs), 1)
          << mine << " against " << theirs;
    }
  }

  // A user on `node` renamed to `name`, seen by `others`.
  std::unique_ptr<TestPeer> User(ServerProcess& node, const std::string& name,
                                 std::vector<TestPeer*> others = {}) {
    auto peer = std::make_unique<TestPeer>(node.port());
    EXPECT_TRUE(peer->connected());
    EXPECT_TRUE(peer->WaitFor(" joined\n"));
    EXPECT_TRUE(Ask(*peer, "rename|" + name, "you are now " + name + "\n"));
    for (TestPeer* other : others) {
      EXPECT_TRUE(other->WaitFor(name + "\n")) << "not seen: " << name;
    }
    return peer;
  }

  std::unique_ptr<RedisProcess> redis_;
  std::vector<std::unique_ptr<ServerProcess>> nodes_;
};

TEST_F(ClusterTest, ChatAcrossThreeNodes) {
  ServerProcess& n1 = AddNode();
  ServerProcess& n2 = AddNode();
  ServerProcess& n3 = AddNode();
  auto alice = User(n1, "alice");
  auto bob = User(n2, "bob", {alice.get()});
  auto carol = User(n3, "carol", {alice.get(), bob.get()});
  auto dave = User(n1, "dave", {alice.get(), bob.get(), carol.get()});
  for (TestPeer* p : {alice.get(), bob.get(), carol.get(), dave.get()}) {
    EXPECT_TRUE(WhoShows(*p, {"alice", "bob", "carol", "dave"}));
  }

  // Public: everybody else, once, the sender not.
  size_t alice_from = alice->received().size();
  ASSERT_TRUE(bob->Send("hello all\n"));
  for (TestPeer* p : {alice.get(), carol.get(), dave.get()}) {
    EXPECT_TRUE(p->WaitFor("bob: hello all\n"));
  }
  EXPECT_TRUE(Ask(*bob, "to|bob|mark", "bob (private): mark\n"));
  EXPECT_EQ(Occurrences(bob->received(), "bob: hello all"), 0u);
  EXPECT_EQ(Occurrences(alice->received().substr(alice_from), "hello all"), 1u);

  // Private: to another node, to the same node; unknown names.
  ASSERT_TRUE(alice->Send("to|carol|psst\n"));
  EXPECT_TRUE(carol->WaitFor("alice (private): psst\n"));
  ASSERT_TRUE(alice->Send("to|dave|local\n"));
  EXPECT_TRUE(dave->WaitFor("alice (private): local\n"));
  EXPECT_TRUE(Ask(*carol, "to|erin|hi", "no such user: erin\n"));
  EXPECT_EQ(Occurrences(bob->received(), "psst"), 0u);

  // Names are unique in the room; renames reach every node.
  EXPECT_TRUE(Ask(*bob, "rename|carol", "name carol is taken\n"));
  EXPECT_TRUE(Ask(*carol, "rename|cora", "you are now cora\n"));
  for (TestPeer* p : {alice.get(), bob.get(), dave.get()}) {
    EXPECT_TRUE(p->WaitFor("carol is now cora\n"));
  }
  EXPECT_TRUE(Ask(*bob, "rename|carol", "you are now carol\n"));
  ASSERT_TRUE(alice->Send("to|cora|again\n"));
  EXPECT_TRUE(carol->WaitFor("alice (private): again\n"));
  EXPECT_TRUE(WhoShows(*dave, {"alice", "carol", "cora", "dave"}));

  // A user who leaves is announced once on every node.
  dave.reset();
  for (TestPeer* p : {alice.get(), bob.get(), carol.get()}) {
    EXPECT_TRUE(p->WaitFor("dave left\n"));
  }
  EXPECT_TRUE(WhoShows(*carol, {"alice", "carol", "cora"}));
  for (TestPeer* p : {alice.get(), bob.get(), carol.get()}) {
    EXPECT_EQ(Occurrences(p->received(), "dave left\n"), 1u);
  }
}

// Above the presence limit, counted room-wide, each node sums up for its
// users what it knows of: one line each per interval, from whichever
// node the newcomers came to.
TEST_F(ClusterTest, PresenceAboveTheLimitIsSummedUpOnEveryNode) {
  ::setenv("CHAT_PRESENCE_INTERVAL", "500", 1);
  ServerProcess& n1 = AddNode(true, {"-presence-limit", "2"});
  ServerProcess& n2 = AddNode(true, {"-presence-limit", "2"});
  ::unsetenv("CHAT_PRESENCE_INTERVAL");
  auto alice = User(n1, "alice");
  // Two in the room: still heard one by one, across nodes.
  auto bob = std::make_unique<TestPeer>(n2.port());
  ASSERT_TRUE(alice->WaitFor(bob->address() + " joined\n"));
  // The third, on the node where alice is not.
  size_t alice_from = alice->received().size();
  size_t bob_from = bob->received().size();
  TestPeer carol(n2.port());
  ASSERT_TRUE(carol.WaitFor(carol.address() + " joined\n"));
  const std::string summary = "1 joined and 0 left in the last 0.5 s; 3 here\n";
  EXPECT_TRUE(alice->WaitFor(summary, alice_from));
  EXPECT_TRUE(bob->WaitFor(summary, bob_from));
  // Renames go one by one to every node.
  ASSERT_TRUE(carol.Send("rename|carol\n"));
  EXPECT_TRUE(alice->WaitFor(carol.address() + " is now carol\n"));
  EXPECT_TRUE(bob->WaitFor(carol.address() + " is now carol\n"));
  EXPECT_TRUE(WhoShows(*alice, {"alice", bob->address(), "carol"}));
  // One summary each, and carol never announced alone.
  for (TestPeer* p : {alice.get(), bob.get()}) {
    EXPECT_EQ(Occurrences(p->received(), " here\n"), 1u)
        << Escape(p->received());
    EXPECT_EQ(Occurrences(p->received(), carol.address() + " joined"), 0u);
  }
  // And the departure from three on the other node, summed up too.
  carol.ShutdownSending();
  EXPECT_TRUE(
      alice->WaitFor("0 joined and 1 left in the last 0.5 s; 2 here\n"));
  EXPECT_EQ(Occurrences(alice->received(), "carol left"), 0u);
}

// One address connecting and closing as fast as it can on one node: the
// users of the other node hear a few of its comings and goings one by
// one and the rest summed up, as those of its own node do.
TEST_F(ClusterTest, ChurnOnOneNodeCostsItsAddressOnEveryNode) {
  ::setenv("CHAT_PRESENCE_INTERVAL", "500", 1);
  ServerProcess& n1 = AddNode();
  ServerProcess& n2 = AddNode();
  ::unsetenv("CHAT_PRESENCE_INTERVAL");
  TestPeer a(n1.port());
  ASSERT_TRUE(a.WaitFor(a.address() + " joined\n"));
  TestPeer b(n2.port());
  ASSERT_TRUE(a.WaitFor(b.address() + " joined\n"));
  int attempts = 0;
  for (Clock::time_point end = Clock::now() + 2s; Clock::now() < end;) {
    TestPeer p(n2.port(), "127.0.0.1", false, "127.0.0.9");
    ++attempts;
  }
  // Its last departures summed up on both nodes once they are known.
  ASSERT_TRUE(LinesCross(b, a, b.address()));
  ASSERT_TRUE(a.WaitFor(" here\n"));
  EXPECT_TRUE(b.WaitFor(" here\n"));
  for (TestPeer* p : {&a, &b}) {
    EXPECT_LE(Occurrences(p->received(), "127.0.0.9:"), 20u)
        << attempts << " attempts; " << Escape(p->received());
  }
}

TEST_F(ClusterTest, ThousandLinesArriveInOrderOnceEverywhere) {
  // As fast as the sender goes: no flood control on its node.
  ServerProcess& n1 = AddNode(true, {"-flood-rate", "0"});
  ServerProcess& n2 = AddNode();
  ServerProcess& n3 = AddNode();
  auto sender = User(n1, "sender");
  std::vector<std::unique_ptr<TestPeer>> receivers;
  receivers.push_back(User(n1, "r1", {sender.get()}));
  receivers.push_back(User(n2, "r2", {sender.get()}));
  receivers.push_back(User(n3, "r3", {sender.get()}));
  for (auto& r : receivers) {
    ASSERT_TRUE(WhoShows(*r, {"sender", "r1", "r2", "r3"}));
  }
  std::vector<size_t> from;
  for (auto& r : receivers) from.push_back(r->received().size());
  std::string batch;
  for (int i = 0; i < 1000; ++i) batch += "line " + std::to_string(i) + "\n";
  ASSERT_TRUE(sender->Send(batch));
  std::string expected;
  for (int i = 0; i < 1000; ++i) {
    expected += "sender: line " + std::to_string(i) + "\n";
  }
  for (size_t i = 0; i < receivers.size(); ++i) {
    SCOPED_TRACE("receiver " + std::to_string(i + 1));
    ASSERT_TRUE(receivers[i]->WaitFor("sender: line 999\n", from[i]));
    EXPECT_EQ(receivers[i]->received().substr(from[i]), expected);
  }
}

TEST_F(ClusterTest, OneNameClaimedOnTwoNodesAtOnceHasOneWinner) {
  ServerProcess& n1 = AddNode();
  ServerProcess& n2 = AddNode();
  auto a = User(n1, "a");
  auto b = User(n2, "b", {a.get()});
  for (int round = 0; round < 40; ++round) {
    std::string name = "race" + std::to_string(round);
    size_t from_a = a->received().size(), from_b = b->received().size();
    ASSERT_TRUE(a->Send("rename|" + name + "\n"));
    ASSERT_TRUE(b->Send("rename|" + name + "\n"));
    // Each hears either its success or the refusal.
    int wins =
        RenameOutcome(*a, from_a, name) + RenameOutcome(*b, from_b, name);
    ASSERT_EQ(wins, 1) << "round " << round;
  }
}

TEST_F(ClusterTest, KilledNodesUsersLeaveOnceWithinFiveSeconds) {
  // Default timing: this is the figure users are promised.
  ServerProcess& n1 = AddNode();
  ServerProcess& n2 = AddNode();
  ServerProcess& n3 = AddNode();
  auto watcher1 = User(n1, "w1");
  auto watcher2 = User(n2, "w2", {watcher1.get()});
  auto x1 = User(n3, "x1", {watcher1.get(), watcher2.get()});
  auto x2 = User(n3, "x2", {watcher1.get(), watcher2.get()});
  size_t from1 = watcher1->received().size();
  size_t from2 = watcher2->received().size();

  Clock::time_point killed = Clock::now();
  ::kill(n3.pid(), SIGKILL);
  for (TestPeer* w : {watcher1.get(), watcher2.get()}) {
    for (const char* name : {"x1", "x2"}) {
      EXPECT_TRUE(w->WaitFor(std::string(name) + " left\n", 0, 5s))
          << name << " not gone after "
          << std::chrono::duration_cast<std::chrono::milliseconds>(
                 Clock::now() - killed)
                 .count()
          << " ms";
    }
  }
  EXPECT_LE(Clock::now() - killed, 5s);
  // The names are free, and nobody heard of them twice.
  EXPECT_TRUE(Ask(*watcher1, "rename|x1", "you are now x1\n"));
  EXPECT_TRUE(Ask(*watcher2, "rename|x2", "you are now x2\n"));
  EXPECT_TRUE(WhoShows(*watcher1, {"x1", "x2"}));
  for (auto [w, from] :
       {std::pair{watcher1.get(), from1}, std::pair{watcher2.get(), from2}}) {
    std::string after = w->received().substr(from);
    EXPECT_EQ(Occurrences(after, "x1 left\n"), 1u);
    EXPECT_EQ(Occurrences(after, "x2 left\n"), 1u);
  }
}

TEST_F(ClusterTest, AtTheDescriptorLimitUsersChatAndRedisComesBack) {
  ::setenv("CHAT_CLUSTER_TIMING", kQuickTiming, 1);
  ServerProcess& n1 =
      AddNode(true, {"-max-per-ip", "1000", "-max-per-ip-10min", "0"});
  ServerProcess& n2 = AddNode();
  auto a1 = User(n1, "a1");
  auto b1 = User(n2, "b1", {a1.get()});
  size_t b1_from = b1->received().size();
  // Twenty descriptors left, and an attacker who asks for forty.
  rlimit low{0, 0};
  low.rlim_cur = low.rlim_max = DescriptorLimitLeaving(n1.pid(), 20);
  ASSERT_EQ(::prlimit(n1.pid(), RLIMIT_NOFILE, &low, nullptr), 0);
  std::vector<std::unique_ptr<TestPeer>> attackers;
  for (int i = 0; i < 40; ++i) {
    attackers.push_back(std::make_unique<TestPeer>(n1.port()));
  }
  ASSERT_TRUE(attackers.back()->WaitForEnd());
  EXPECT_EQ(attackers.back()->received(), "server full\n");
  // Redis goes and comes back: the node gets its links again.
  size_t log1 = n1.process().Errors().size();
  redis_->Kill();
  ASSERT_TRUE(n1.process().WaitForErrors("redis: ", log1));
  ASSERT_TRUE(redis_->Restart());
  EXPECT_TRUE(n1.process().WaitForErrors("redis: connected again", log1));
  EXPECT_TRUE(LinesCrossAgain(*a1, "a1", *b1, b1_from));
  std::string log = n1.process().Errors();
  EXPECT_EQ(log.find("Too many open files", log1), std::string::npos) << log;
}

TEST_F(ClusterTest, RedisKilledAndRestarted) {
  ::setenv("CHAT_CLUSTER_TIMING", kQuickTiming, 1);
  ServerProcess& n1 = AddNode();
  ServerProcess& n2 = AddNode();
  auto a1 = User(n1, "a1");
  auto a2 = User(n1, "a2", {a1.get()});
  auto b1 = User(n2, "b1", {a1.get(), a2.get()});
  ASSERT_TRUE(WhoShows(*b1, {"a1", "a2", "b1"}));
  size_t log1 = n1.process().Errors().size();

  redis_->Kill();
  ASSERT_TRUE(n1.process().WaitForErrors("redis: ", log1));
  // Local lines still flow, once they have waited for Redis in vain,
  // and their sender hears that the others did not get them; names
  // cannot change.
  size_t b1_from = b1->received().size();
  ASSERT_TRUE(a1->Send("while away\n"));
  EXPECT_TRUE(a2->WaitFor("a1: while away\n"));
  EXPECT_TRUE(
      a1->WaitFor("not sent to users on other servers: this server "
                  "is out of touch with the rest of the room\n"));
  EXPECT_TRUE(Ask(*a2, "rename|zz",
                  "name not changed: this server is out "
                  "of touch with the rest of the room"));
  ASSERT_TRUE(a2->Send("to|a1|near\n"));
  EXPECT_TRUE(a1->WaitFor("a2 (private): near\n"));
  EXPECT_TRUE(WhoShows(*a1, {"a1", "a2", "b1"}));
  // Away for longer than a node may be silent: coming back must not
  // make the nodes take each other for gone.
  std::this_thread::sleep_for(1500ms);

  ASSERT_TRUE(redis_->Restart());
  // The nodes reconnect by themselves; lines cross again.
  ASSERT_TRUE(LinesCrossAgain(*a1, "a1", *b1, b1_from));
  EXPECT_TRUE(WhoShows(*b1, {"a1", "a2", "b1"}));
  EXPECT_TRUE(WhoShows(*a2, {"a1", "a2", "b1"}));
  EXPECT_TRUE(Ask(*b1, "rename|a2", "name a2 is taken\n"));
  EXPECT_TRUE(Ask(*a2, "rename|a3", "you are now a3\n"));
  EXPECT_TRUE(b1->WaitFor("a2 is now a3\n", b1_from));
  // Nobody was told of anybody leaving or joining meanwhile.
  for (TestPeer* p : {a1.get(), b1.get()}) {
    std::string after = p->received().substr(p == b1.get() ? b1_from : 0);
    EXPECT_EQ(Occurrences(after, " left\n"), 0u) << after;
  }
  EXPECT_EQ(Occurrences(b1->received().substr(b1_from), " joined\n"), 0u);
  EXPECT_EQ(Occurrences(b1->received(), "while away"), 0u);
  EXPECT_EQ(
      Occurrences(n1.process().Errors().substr(log1), "redis: connection"), 1u)
      << "the loss is logged once";
}

TEST_F(ClusterTest, RedisStoppedThenContinued) {
  ::setenv("CHAT_CLUSTER_TIMING", kQuickTiming, 1);
  ServerProcess& n1 = AddNode();
  ServerProcess& n2 = AddNode();
  auto a1 = User(n1, "a1");
  auto a2 = User(n1, "a2", {a1.get()});
  auto b1 = User(n2, "b1", {a1.get(), a2.get()});
  size_t log1 = n1.process().Errors().size();
  size_t b1_from = b1->received().size();

  redis_->Signal(SIGSTOP);
  Clock::time_point stopped = Clock::now();
  ASSERT_TRUE(n1.process().WaitForErrors("did not come back", log1));
  EXPECT_LE(Clock::now() - stopped, 5s);
  ASSERT_TRUE(a1->Send("while stopped\n"));
  EXPECT_TRUE(a2->WaitFor("a1: while stopped\n"));
  EXPECT_TRUE(Ask(*a2, "rename|zz", "out of touch"));

  redis_->Signal(SIGCONT);
  ASSERT_TRUE(LinesCrossAgain(*a1, "a1", *b1, b1_from));
  EXPECT_TRUE(WhoShows(*b1, {"a1", "a2", "b1"}));
  EXPECT_TRUE(WhoShows(*a1, {"a1", "a2", "b1"}));
  std::string after = b1->received().substr(b1_from);
  EXPECT_EQ(Occurrences(after, " left\n") + Occurrences(after, " joined\n"), 0u)
      << after;
}

TEST_F(ClusterTest, NodeStoppedPastTheNamesLifeKeepsOneOwnerPerName) {
  ::setenv("CHAT_CLUSTER_TIMING", kQuickTiming, 1);
  ServerProcess& n1 = AddNode();
  ServerProcess& n2 = AddNode();
  auto a = User(n1, "a");
  auto zed = User(n2, "zed", {a.get()});
  auto other = User(n2, "other", {a.get()});

  ::kill(n2.pid(), SIGSTOP);
  EXPECT_TRUE(a->WaitFor("zed left\n"));
  std::this_thread::sleep_for(1600ms);  // past the names' time to live
  EXPECT_TRUE(Ask(*a, "rename|zed", "you are now zed\n"));
  ::kill(n2.pid(), SIGCONT);

  // The stopped node's user lost the name and is told why.
  EXPECT_TRUE(zed->WaitFor("your name zed belongs to another user"));
  EXPECT_TRUE(zed->WaitFor("you are now " + zed->address() + "\n"));
  EXPECT_TRUE(WhoShows(*a, {"zed", zed->address(), "other"}));
  EXPECT_TRUE(WhoShows(*other, {"zed", zed->address(), "other"}));
  ASSERT_TRUE(other->Send("to|zed|hi\n"));
  EXPECT_TRUE(a->WaitFor("other (private): hi\n"));
}

TEST_F(ClusterTest, SubscriptionsClosedByRedisAreRestored) {
  // What Redis does to a subscriber over its output-buffer limit.
  ::setenv("CHAT_CLUSTER_TIMING", kQuickTiming, 1);
  ServerProcess& n1 = AddNode();
  ServerProcess& n2 = AddNode();
  auto a = User(n1, "a");
  auto b = User(n2, "b", {a.get()});
  size_t from = b->received().size();
  TestPeer admin(redis_->port());
  ASSERT_TRUE(admin.Send("CLIENT KILL TYPE pubsub\r\n"));
  ASSERT_TRUE(admin.WaitFor(":2\r\n"));
  EXPECT_TRUE(LinesCross(*a, *b, "a"));
  EXPECT_TRUE(LinesCross(*b, *a, "b"));
  EXPECT_TRUE(WhoShows(*b, {"a", "b"}));
  EXPECT_EQ(Occurrences(b->received().substr(from), " left\n"), 0u);
}

TEST_F(ClusterTest, NodeStartedBeforeRedisJoinsOnceItIsThere) {
  ::setenv("CHAT_CLUSTER_TIMING", kQuickTiming, 1);
  redis_->Kill();
  ServerProcess& n1 = AddNode(false);
  TestPeer early(n1.port());
  TestPeer local(n1.port());
  ASSERT_TRUE(early.WaitFor(local.address() + " joined\n"));
  ASSERT_TRUE(early.Send("alone\n"));
  EXPECT_TRUE(local.WaitFor(early.address() + ": alone\n"));
  EXPECT_TRUE(Ask(early, "rename|e", "out of touch"));

  ASSERT_TRUE(redis_->Restart());
  ASSERT_TRUE(n1.process().WaitForErrors("redis: connected"));
  ServerProcess& n2 = AddNode();
  auto b = User(n2, "b", {&early});
  EXPECT_TRUE(WhoShows(*b, {early.address(), local.address(), "b"}));
  EXPECT_TRUE(LinesCross(early, *b, early.address()));
}

}  // namespace

namespace {

TEST_F(ClusterTest, NamesAreOneWhateverTheirCaseAcrossNodes) {
  ServerProcess& n1 = AddNode();
  ServerProcess& n2 = AddNode();
  auto bob = User(n1, "bob");
  auto other = User(n2, "other", {bob.get()});
  ASSERT_TRUE(WhoShows(*other, {"bob", "other"}));
  for (const char* same : {"Bob", "BOB", "ｂｏｂ", "ｂｏb"}) {
    EXPECT_TRUE(Ask(*other, std::string("rename|") + same,
                    std::string("name ") + same + " is taken\n"));
  }
  EXPECT_TRUE(Ask(*other, "to|BOB|psst", ""));
  EXPECT_TRUE(bob->WaitFor("other (private): psst\n"));
  // Its holder may change its case; it is still taken on the other node.
  EXPECT_TRUE(Ask(*bob, "rename|Bob", "you are now Bob\n"));
  EXPECT_TRUE(other->WaitFor("bob is now Bob\n"));
  EXPECT_TRUE(Ask(*other, "rename|bob", "name bob is taken\n"));
  EXPECT_TRUE(WhoShows(*other, {"Bob", "other"}));

  // Two users taking one name in two cases at once: one gets it.
  RaceRenames(*bob, "race", *other, "RACE", 10);
}

TEST_F(ClusterTest, LookAlikesAreTakenAcrossNodes) {
  ServerProcess& n1 = AddNode();
  ServerProcess& n2 = AddNode();
  auto alice = User(n1, "alice");
  auto other = User(n2, "other", {alice.get()});
  ASSERT_TRUE(WhoShows(*other, {"alice", "other"}));
  for (std::string same : {"\u0430lice", "aIice", "a1ice", "alice\u20DD"}) {
    EXPECT_TRUE(Ask(*other, "rename|" + same, "name " + same + " is taken\n"));
  }
  // Two users taking look-alikes at once: one gets them.
  RaceRenames(*alice, "rnallory", *other, "mallory", 10);
}

// Look-alikes that share only their second key ("aIice" is "aiice"
// once its case is folded, but "alice" to the eye), renamed to at the
// same moment on two nodes: one of the two gets a name, every time.
TEST_F(ClusterTest, LookAlikesWithOneKeyInCommonRacedOnTwoNodesHaveOneWinner) {
  ServerProcess& n1 = AddNode();
  ServerProcess& n2 = AddNode();
  auto a = User(n1, "a");
  auto b = User(n2, "b", {a.get()});
  const struct {
    const char* first;
    const char* second;
  } pairs[] = {{"aIice", "alice"}, {"bilI", "biII"}};
  for (const auto& p : pairs) {
    SCOPED_TRACE(p.first);
    RaceRenames(*a, p.first, *b, p.second, 20);
  }
}

TEST_F(ClusterTest, RedisWithAPassword) {
  redis_ = std::make_unique<RedisProcess>(std::vector<std::string>{
      "--requirepass", "s3cret pass", "--user", "chatnode", "on", ">n0de-pass",
      "~*", "&*", "+@all"});
  ASSERT_TRUE(redis_->started());
  TempFile default_password("s3cret pass\n");
  TempFile user_password("n0de-pass\r\nsecond line\n");
  ServerProcess& n1 =
      AddNode(true, {"-redis-password-file", default_password.path()});
  ServerProcess& n2 =
      AddNode(true, {"-redis-user", "chatnode", "-redis-password-file",
                     user_password.path()});
  auto a = User(n1, "a");
  auto b = User(n2, "b", {a.get()});
  EXPECT_TRUE(LinesCross(*a, *b, "a"));
  EXPECT_TRUE(LinesCross(*b, *a, "b"));
  EXPECT_TRUE(Ask(*a, "to|b|psst", ""));
  EXPECT_TRUE(b->WaitFor("a (private): psst\n"));
  EXPECT_TRUE(Ask(*b, "rename|a", "name a is taken\n"));
  for (ServerProcess* n : {&n1, &n2}) {
    std::string log = n->process().Errors();
    EXPECT_EQ(log.find("s3cret"), std::string::npos) << log;
    EXPECT_EQ(log.find("n0de"), std::string::npos) << log;
  }
}

TEST_F(ClusterTest, WrongRedisPasswordIsLoggedAndLocalChatGoesOn) {
  ::setenv("CHAT_CLUSTER_TIMING", kQuickTiming, 1);
  redis_ = std::make_unique<RedisProcess>(
      std::vector<std::string>{"--requirepass", "right"});
  ASSERT_TRUE(redis_->started());
  TempFile wrong("wrong\n");
  ServerProcess& n1 = AddNode(false, {"-redis-password-file", wrong.path()});
  const std::string refused =
      "redis: authentication as default refused: WRONGPASS";
  ASSERT_TRUE(n1.process().WaitForErrors(refused));
  TestPeer a(n1.port()), b(n1.port());
  ASSERT_TRUE(a.WaitFor(b.address() + " joined\n"));
  ASSERT_TRUE(a.Send("still here\n"));
  EXPECT_TRUE(b.WaitFor(a.address() + ": still here\n"));
  EXPECT_TRUE(Ask(a, "rename|x",
                  "name not changed: this server is out of "
                  "touch with the rest of the room"));
  // Logged at each attempt, which keeps it in sight, and never the
  // password.
  std::string log = n1.process().Errors();
  size_t first = log.find(refused);
  EXPECT_TRUE(n1.process().WaitForErrors(refused, first + 1));
  EXPECT_EQ(n1.process().Errors().find("wrong"), std::string::npos);
  EXPECT_EQ(Occurrences(a.received() + b.received(), "WRONGPASS"), 0u);
}

TEST_F(ClusterTest, RedisOutOfMemoryIsAnOutageForNamesOnly) {
  ::setenv("CHAT_CLUSTER_TIMING", kQuickTiming, 1);
  redis_ = std::make_unique<RedisProcess>(
      std::vector<std::string>{"--maxmemory-policy", "noeviction"});
  ASSERT_TRUE(redis_->started());
  ServerProcess& n1 = AddNode();
  ServerProcess& n2 = AddNode();
  auto a1 = User(n1, "a1");
  auto a2 = User(n1, "a2", {a1.get()});
  auto b1 = User(n2, "b1", {a1.get(), a2.get()});
  ASSERT_TRUE(WhoShows(*b1, {"a1", "a2", "b1"}));

  // Two megabytes of other data, then a limit of one: every change is
  // refused with OOM.
  TestPeer admin(redis_->port());
  std::string fill;
  for (int i = 0; i < 20; ++i) {
    fill += Resp(
        {"SET", "junk:" + std::to_string(i), std::string(100 * 1024, 'j')});
  }
  ASSERT_TRUE(admin.Send(fill));
  ASSERT_TRUE(admin.Send(Resp({"CONFIG", "SET", "maxmemory", "1mb"})));
  Clock::time_point deadline = Clock::now() + kDeadline;
  while (Occurrences(admin.received(), "+OK\r\n") < 21 &&
         Clock::now() < deadline) {
    admin.WaitFor("+OK\r\n", admin.received().size(), 100ms);
  }
  ASSERT_EQ(Occurrences(admin.received(), "+OK\r\n"), 21u);

  size_t a1_from = a1->received().size(), b1_from = b1->received().size();
  EXPECT_TRUE(Ask(*a1, "rename|z1",
                  "name not changed: this server is out of touch with the "
                  "rest of the room; try again later\n"));
  // Past the names' time to live in Redis, several refreshes refused.
  std::this_thread::sleep_for(2500ms);
  // A newcomer changes n1's list, which n2 then finds gone from Redis:
  // its users stay all the same.
  TestPeer late(n1.port());
  ASSERT_TRUE(a1->WaitFor(late.address() + " joined\n", a1_from));
  std::this_thread::sleep_for(500ms);
  EXPECT_TRUE(Ask(*b1, "rename|z2", "out of touch"));
  EXPECT_TRUE(LinesCross(*a1, *b1, "a1"));
  EXPECT_TRUE(LinesCross(*b1, *a1, "b1"));
  ASSERT_TRUE(b1->Send("to|a2|psst\n"));
  EXPECT_TRUE(a2->WaitFor("b1 (private): psst\n"));
  // The newcomer is as one who came while Redis was out of reach.
  EXPECT_TRUE(WhoShows(*b1, {"a1", "a2", "b1"}));
  EXPECT_TRUE(WhoShows(*a1, {"a1", "a2", "b1", late.address()}));
  for (auto [p, from] :
       {std::pair{a1.get(), a1_from}, std::pair{b1.get(), b1_from}}) {
    std::string after = p->received().substr(from);
    EXPECT_EQ(Occurrences(after, " left\n"), 0u) << after;
    EXPECT_EQ(Occurrences(after, "OOM"), 0u) << after;
    EXPECT_EQ(Occurrences(after, "maxmemory"), 0u) << after;
  }
  for (ServerProcess* n : {&n1, &n2}) {
    EXPECT_EQ(
        Occurrences(n->process().Errors(), "redis: a command was refused (OOM"),
        1u)
        << n->process().Errors();
  }

  // Memory back: the newcomer is claimed and seen everywhere, names
  // change again, and everybody hears of it.
  ASSERT_TRUE(admin.Send(Resp({"CONFIG", "SET", "maxmemory", "0"})));
  EXPECT_TRUE(
      n1.process().WaitForErrors("redis: changes to names accepted again"));
  EXPECT_TRUE(b1->WaitFor(late.address() + " joined\n", b1_from));
  deadline = Clock::now() + kDeadline;
  bool renamed = false;
  while (!renamed && Clock::now() < deadline) {
    size_t from = a1->received().size();
    ASSERT_TRUE(a1->Send("rename|z1\n"));
    ASSERT_TRUE(a1->WaitFor("\n", from));
    renamed =
        a1->received().find("you are now z1\n", from) != std::string::npos;
    if (!renamed) std::this_thread::sleep_for(100ms);
  }
  EXPECT_TRUE(renamed);
  EXPECT_TRUE(b1->WaitFor("a1 is now z1\n", b1_from));
  EXPECT_EQ(Occurrences(b1->received().substr(b1_from), " left\n"), 0u);
}

// A message forged straight into Redis, as anyone who can reach it could
// publish one: its escape and its line feed reach the users of every
// node cleaned, as one line.
TEST(ClusterForgery, APeersTextIsCleanedAsAUsersIs) {
  REQUIRE_REDIS();
  RedisProcess redis;
  ASSERT_TRUE(redis.started());
  std::vector<std::unique_ptr<ServerProcess>> nodes;
  std::vector<std::unique_ptr<TestPeer>> users;
  for (int i = 0; i < 2; ++i) {
    nodes.push_back(std::make_unique<ServerProcess>(
        "127.0.0.1",
        std::vector<std::string>{"-redis", redis.address(), "-room", "t"}));
    ASSERT_TRUE(nodes.back()->process().WaitForErrors("redis: connected"));
    users.push_back(std::make_unique<TestPeer>(nodes.back()->port()));
    ASSERT_TRUE(users.back()->WaitFor(" joined\n"));
  }
  std::string forged =
      "127.0.0.9:1/forged 1 msg 0 mallory|hi\nsecond\x1b]52;c;aGk=\x07";
  TestPeer admin(redis.port());
  ASSERT_TRUE(admin.Send(Resp({"PUBLISH", "chat:t:all", forged})));
  ASSERT_TRUE(admin.WaitFor(":2\r\n"));
  const std::string bad = "\xEF\xBF\xBD";  // U+FFFD
  std::string cleaned =
      "mallory: hi" + bad + "second" + bad + "]52;c;aGk=" + bad + "\n";
  for (auto& user : users) {
    EXPECT_TRUE(user->WaitFor(cleaned)) << Escape(user->received());
    EXPECT_EQ(user->received().find('\x1b'), std::string::npos);
  }
}

}  // namespace
