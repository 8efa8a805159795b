// The room's one log against a real redis-server: every line that users
// on several nodes say reaches every receiver once, in one order
// everywhere, across Redis hanging, its subscribers cut off and Redis
// restarted empty; and where lines cannot be had, the users are told.

#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/find_program.h"
#include "gtest/gtest.h"
#include "testsupport/deadline.h"
#include "testsupport/occurrences.h"
#include "testsupport/redis_process.h"
#include "testsupport/sentinel_process.h"
#include "testsupport/server_process.h"
#include "testsupport/test_peer.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr char kMissed[] =
    "some lines were missed while this server was out of touch with the "
    "rest of the room\n";

// The talk's lines that `text` holds, "NAME: NAME-I", in order.
std::vector<std::string> TalkLines(const std::string& text) {
  std::vector<std::string> lines;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) break;
    std::string line = text.substr(at, end - at);
    size_t colon = line.find(": ");
    if (colon != std::string::npos &&
        line.compare(colon + 2, colon + 1, line.substr(0, colon) + "-") == 0) {
      lines.push_back(line);
    }
    at = end + 1;
  }
  return lines;
}

// `all` without the lines of `name`.
std::vector<std::string> Without(const std::vector<std::string>& all,
                                 const std::string& name) {
  std::vector<std::string> rest;
  for (const std::string& l : all) {
    if (l.compare(0, name.size() + 2, name + ": ") != 0) rest.push_back(l);
  }
  return rest;
}

// What Redis says to `command`, up to `until`, or all it said in 2 s.
std::string AskRedis(int port, const std::string& command,
                     const std::string& until) {
  TestPeer admin(port);
  admin.Send(command + "\r\n");
  admin.WaitFor(until, 0, 2s);
  return admin.received();
}

// A Redis and chat servers in one room on it, a talker and a listener
// on each.
class RoomLogTest : public ::testing::Test {
 protected:
  void SetUp() override { REQUIRE_REDIS(); }
  void TearDown() override {
    users_.clear();
    nodes_.clear();
    redis_.reset();
    ::unsetenv("CHAT_CLUSTER_TIMING");
  }

  void StartRedis(std::vector<std::string> options = {}) {
    redis_ = std::make_unique<RedisProcess>(options);
    ASSERT_TRUE(redis_->started());
  }

  // `count` nodes, each with talker "tN" and listener "lN", all seen by
  // everybody.
  void StartNodes(int count, std::vector<std::string> options = {}) {
    for (int i = 1; i <= count; ++i) {
      std::vector<std::string> args = {"-room", "t", "-flood-rate", "0"};
      if (place_.empty()) place_ = {"-redis", redis_->address()};
      args.insert(args.end(), place_.begin(), place_.end());
      args.insert(args.end(), options.begin(), options.end());
      nodes_.push_back(std::make_unique<ServerProcess>("127.0.0.1", args));
      ASSERT_TRUE(nodes_.back()->started());
      ASSERT_TRUE(nodes_.back()->process().WaitForErrors("redis: connected"));
    }
    for (int i = 1; i <= count; ++i) {
      for (const char* role : {"t", "l"}) {
        std::string name = role + std::to_string(i);
        auto peer = std::make_unique<TestPeer>(nodes_[i - 1]->port());
        ASSERT_TRUE(peer->WaitFor(" joined\n"));
        ASSERT_TRUE(peer->Send("rename|" + name + "\n"));
        ASSERT_TRUE(peer->WaitFor("you are now " + name + "\n"));
        names_.push_back(name);
        users_.push_back(std::move(peer));
      }
    }
    // Everybody has heard of the last one.
    for (auto& u : users_) {
      ASSERT_TRUE(u->WaitFor(names_.back() + "\n"));
    }
  }

  TestPeer& user(const std::string& name) {
    for (size_t i = 0; i < names_.size(); ++i) {
      if (names_[i] == name) return *users_[i];
    }
    ADD_FAILURE() << "no user " << name;
    return *users_[0];
  }

  // Every talker says a numbered line every `pace` for `length`, while
  // everybody reads; `at(ms)` is called at each round with the time
  // since the start. Returns how many lines each talker said.
  int Talk(std::chrono::milliseconds pace, std::chrono::milliseconds length,
           const std::function<void(int64_t)>& at = {}) {
    Clock::time_point start = Clock::now();
    int said = 0;
    for (; Clock::now() - start < length; ++said) {
      for (const std::string& n : names_) {
        if (n[0] == 't') {
          user(n).Send(n + "-" + std::to_string(said) + "\n");
        }
      }
      for (auto& u : users_) u->ReadAvailable();
      if (at) {
        at(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() -
                                                                 start)
               .count());
      }
      std::this_thread::sleep_for(pace);
    }
    return said;
  }

  // Once every receiver has every line of the talk, `said` from each
  // talker: each once, and, if `ordered`, in one order everywhere.
  void ExpectOneOrder(int said, bool ordered = true) {
    std::vector<std::string> talkers;
    for (const std::string& n : names_) {
      if (n[0] == 't') talkers.push_back(n);
    }
    // The listeners' lines, each talker's last one awaited.
    std::vector<std::vector<std::string>> heard;
    for (size_t i = 0; i < names_.size(); ++i) {
      TestPeer& u = *users_[i];
      for (const std::string& t : talkers) {
        if (t == names_[i]) continue;
        std::string last = t + ": " + t + "-" + std::to_string(said - 1) + "\n";
        EXPECT_TRUE(u.WaitFor(last)) << names_[i] << " lacks " << last;
      }
    }
    std::vector<std::string> reference;
    for (size_t i = 0; i < names_.size(); ++i) {
      SCOPED_TRACE(names_[i]);
      std::vector<std::string> got = TalkLines(users_[i]->received());
      // Each line once.
      std::map<std::string, int> count;
      for (const std::string& l : got) ++count[l];
      for (const auto& [line, n] : count) EXPECT_EQ(n, 1) << line;
      size_t others = talkers.size() - (names_[i][0] == 't' ? 1 : 0);
      EXPECT_EQ(got.size(), others * static_cast<size_t>(said));
      if (names_[i][0] == 'l' && ordered) {
        if (reference.empty()) reference = got;
        EXPECT_EQ(got, reference) << "not in the order of " << names_[1];
      }
    }
    // A talker hears the others in the same order as the listeners.
    for (size_t i = 0; i < names_.size(); ++i) {
      if (names_[i][0] != 't' || !ordered) continue;
      EXPECT_EQ(TalkLines(users_[i]->received()), Without(reference, names_[i]))
          << names_[i];
    }
  }

  std::unique_ptr<RedisProcess> redis_;
  std::vector<std::string> place_;  // where the nodes find Redis
  std::vector<std::unique_ptr<ServerProcess>> nodes_;
  std::vector<std::string> names_;
  std::vector<std::unique_ptr<TestPeer>> users_;
};

// What happens to Redis while three nodes' users talk: it starts after
// the first half second; `end` undoes it, `at_ms` later.
struct Blip {
  std::string what;
  std::function<void(RedisProcess&)> begin;
  std::function<void(RedisProcess&)> end;
  int64_t at_ms;
};

TEST_F(RoomLogTest, NothingLostNorTwiceAcrossABlip) {
  const std::vector<Blip> blips = {
      {"Redis stopped for 3 s", [](RedisProcess& r) { r.Signal(SIGSTOP); },
       [](RedisProcess& r) { r.Signal(SIGCONT); }, 3000},
      {"the subscribers' connections closed by Redis",
       [](RedisProcess& r) {
         TestPeer admin(r.port());
         admin.Send("CLIENT KILL TYPE pubsub\r\n");
         admin.WaitFor("\r\n");
       },
       [](RedisProcess&) {}, 0},
      {"Redis's scripts flushed: the nodes send them again",
       [](RedisProcess& r) {
         TestPeer admin(r.port());
         admin.Send("SCRIPT FLUSH\r\n");
         admin.WaitFor("\r\n");
       },
       [](RedisProcess&) {}, 0},
  };
  for (const Blip& blip : blips) {
    SCOPED_TRACE(blip.what);
    // Quick to notice a hang; lines wait longer than the blip.
    ::setenv("CHAT_CLUSTER_TIMING", "100,1000,1500", 1);
    StartRedis();
    StartNodes(3);
    bool begun = false, ended = false;
    int said = Talk(30ms, 4500ms, [&](int64_t ms) {
      if (!begun && ms >= 500) {
        blip.begin(*redis_);
        begun = true;
      }
      if (begun && !ended && ms >= 500 + blip.at_ms) {
        blip.end(*redis_);
        ended = true;
      }
    });
    ASSERT_TRUE(ended);
    ExpectOneOrder(said);
    for (auto& u : users_) EXPECT_EQ(Occurrences(u->received(), kMissed), 0u);
    TearDown();
    names_.clear();
    place_.clear();
  }
}

TEST_F(RoomLogTest, ThreeSendersInterleavingAThousandLinesEach) {
  StartRedis();
  StartNodes(3);
  std::map<std::string, std::string> batch;
  for (const std::string& n : names_) {
    if (n[0] != 't') continue;
    for (int i = 0; i < 1000; ++i) {
      batch[n] += n + "-" + std::to_string(i) + "\n";
    }
  }
  for (auto& [n, lines] : batch) ASSERT_TRUE(user(n).Send(lines));
  ExpectOneOrder(1000);
  // The scripts were called by the digests Redis knows them by.
  std::string errors = AskRedis(redis_->port(), "INFO errorstats", "\r\n\r\n");
  EXPECT_EQ(errors.find("NOSCRIPT"), std::string::npos) << errors;
}

TEST_F(RoomLogTest, RedisRestartedEmptyTellsTheUsersOnce) {
  ::setenv("CHAT_CLUSTER_TIMING", "100,1000,1500", 1);
  StartRedis();
  StartNodes(2);
  size_t log = nodes_[0]->process().Errors().size();
  redis_->Kill();
  ASSERT_TRUE(nodes_[0]->process().WaitForErrors("redis: connection", log));
  ASSERT_TRUE(redis_->Restart());
  for (size_t i = 0; i < users_.size(); ++i) {
    EXPECT_TRUE(users_[i]->WaitFor(kMissed)) << names_[i];
  }
  // The room carries lines again, and the notice came once.
  ASSERT_TRUE(user("t1").Send("t1-0\n"));
  EXPECT_TRUE(user("l2").WaitFor("t1: t1-0\n"));
  for (auto& u : users_) EXPECT_EQ(Occurrences(u->received(), kMissed), 1u);
}

TEST_F(RoomLogTest, ANodeBackAfterTheWindowIsOverrunTellsItsUsers) {
  // Ten entries kept, trimmed in nodes of ten.
  StartRedis({"--stream-node-max-entries", "10"});
  StartNodes(2, {"-history", "10"});
  ServerProcess& n2 = *nodes_[1];
  // The second node misses the log while stopped, its subscription
  // closed meanwhile; the first is back before the lines are said.
  size_t log1 = nodes_[0]->process().Errors().size();
  ::kill(n2.pid(), SIGSTOP);
  {
    TestPeer admin(redis_->port());
    ASSERT_TRUE(admin.Send("CLIENT KILL TYPE pubsub\r\n"));
    ASSERT_TRUE(admin.WaitFor("\r\n"));
  }
  ASSERT_TRUE(
      nodes_[0]->process().WaitForErrors("redis: connected again", log1));
  // One line at a time, each an entry of its own: lines said together
  // share one, which is trimmed whole.
  for (int i = 0; i < 100; ++i) {
    std::string line = "t1-" + std::to_string(i) + "\n";
    ASSERT_TRUE(user("t1").Send(line));
    ASSERT_TRUE(user("l1").WaitFor("t1: " + line));
  }
  ::kill(n2.pid(), SIGCONT);
  EXPECT_TRUE(user("l2").WaitFor(kMissed));
  EXPECT_TRUE(user("l2").WaitFor("t1: t1-99\n"));
  EXPECT_EQ(Occurrences(user("l2").received(), kMissed), 1u);
  EXPECT_EQ(Occurrences(user("l1").received(), kMissed), 0u);
}

// The primary killed mid-conversation, and one node stopped meanwhile:
// the room carries lines within five seconds of the failover, and no
// line of a node that stayed up, or came back, is lost or heard twice.
TEST_F(RoomLogTest, ThePrimaryKilledTheRoomCarriesOnWithinFiveSeconds) {
  if (FindProgram("redis-sentinel").empty()) {
    if (std::getenv("CI") != nullptr) FAIL() << "redis-sentinel is missing";
    GTEST_SKIP() << "redis-sentinel is not installed";
  }
  ::setenv("CHAT_CLUSTER_TIMING", "100,1000,1500", 1);
  // The replica's first copy at once, not after the default 5 s.
  StartRedis({"--repl-diskless-sync-delay", "0"});
  RedisProcess replica(
      {"--replicaof", "127.0.0.1", std::to_string(redis_->port())});
  ASSERT_TRUE(replica.started());
  std::vector<std::unique_ptr<SentinelProcess>> sentinels;
  std::string list;
  for (int i = 0; i < 3; ++i) {
    sentinels.push_back(std::make_unique<SentinelProcess>(redis_->port()));
    ASSERT_TRUE(sentinels.back()->started());
    list += (i ? "," : "") + sentinels.back()->address();
  }
  // The Sentinels know the replica and each other before the primary
  // dies: otherwise none could be promoted.
  Clock::time_point deadline = Clock::now() + kDeadline;
  auto ready = [&] {
    if (AskRedis(replica.port(), "INFO replication", "master_link_status:up")
            .find("master_link_status:up") == std::string::npos) {
      return false;
    }
    for (auto& s : sentinels) {
      std::string out = s->Output();
      if (Occurrences(out, "+slave slave") < 1 ||
          Occurrences(out, "+sentinel sentinel") < 2) {
        return false;
      }
    }
    return true;
  };
  while (!ready() && Clock::now() < deadline) std::this_thread::sleep_for(50ms);
  ASSERT_TRUE(ready());
  place_ = {"-redis-sentinel", list, "-redis-master", "m"};
  StartNodes(3);

  // The primary dies a second in; the time the Sentinels switch, and
  // the time a line said when it died first reaches another node.
  Clock::time_point killed{}, switched{}, crossed{};
  bool continued = false;
  std::string first_after;
  int said = Talk(30ms, 7000ms, [&](int64_t ms) {
    if (ms >= 1000 && killed == Clock::time_point{}) {
      // The third node is itself out when the replica is promoted: it
      // catches up once it is back.
      ::kill(nodes_[2]->pid(), SIGSTOP);
      redis_->Kill();
      killed = Clock::now();
    }
    if (switched != Clock::time_point{} && !continued &&
        Clock::now() - switched > 1s) {
      ::kill(nodes_[2]->pid(), SIGCONT);
      continued = true;
    }
    if (killed == Clock::time_point{}) {
      return;
    }
    if (first_after.empty()) {
      // The lines t2 says from now on wait for the new primary.
      std::string seen = user("l1").received();
      size_t last = seen.rfind("t2: t2-");
      int n = last == std::string::npos ? 0 : std::atoi(&seen[last + 7]);
      first_after = "t2: t2-" + std::to_string(n + 40) + "\n";
    }
    if (switched == Clock::time_point{} &&
        sentinels[0]->Output().find("+switch-master") != std::string::npos) {
      switched = Clock::now();
    }
    if (crossed == Clock::time_point{} &&
        user("l1").received().find(first_after) != std::string::npos) {
      crossed = Clock::now();
    }
  });
  ASSERT_NE(killed, Clock::time_point{});
  if (!continued) ::kill(nodes_[2]->pid(), SIGCONT);
  ASSERT_TRUE(continued) << "no failover while the talk went on";
  // Every line from the nodes, all of which stayed up, once.
  ExpectOneOrder(said, false);
  for (auto& u : users_) EXPECT_EQ(Occurrences(u->received(), kMissed), 0u);
  // The room carried lines within five seconds of the failover, and
  // each node names the new primary.
  ASSERT_NE(switched, Clock::time_point{}) << "no failover";
  ASSERT_NE(crossed, Clock::time_point{}) << first_after << " never came";
  EXPECT_LE(crossed - switched, 5s);
  std::fprintf(stderr,
               "primary killed; failover after %lld ms, lines across nodes "
               "%lld ms after it\n",
               static_cast<long long>((switched - killed) / 1ms),
               static_cast<long long>((crossed - switched) / 1ms));
  for (auto& n : nodes_) {
    EXPECT_NE(n->process().Errors().find("the Sentinels name " +
                                         replica.address() + " as the primary"),
              std::string::npos)
        << n->process().Errors();
  }
}

}  // namespace
