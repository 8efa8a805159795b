// The Sentinels' +switch-master alone: the old primary stays up and
// keeps its connections, so only the hint can tell the nodes to move.

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "testsupport/deadline.h"
#include "testsupport/fake_sentinel.h"
#include "testsupport/redis_process.h"
#include "testsupport/server_process.h"
#include "testsupport/test_peer.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Waits until the server's log holds `text` after `from`.
bool Logged(ServerProcess& node, const std::string& text, size_t from,
            std::chrono::milliseconds within = kDeadline) {
  Clock::time_point deadline = Clock::now() + within;
  while (Clock::now() < deadline) {
    if (node.process().Errors().find(text, from) != std::string::npos) {
      return true;
    }
    std::this_thread::sleep_for(5ms);
  }
  return false;
}

// What a Redis says to `command`, once it has said `until`.
std::string Ask(int port, const std::string& command, const std::string& until) {
  TestPeer admin(port);
  admin.Send(command + "\r\n");
  admin.WaitFor(until, 0, 5s);
  return admin.received();
}

TEST(SentinelHint, NodesFollowASwitchOfThePrimaryAtOnce) {
  REQUIRE_REDIS();
  // The replica's first copy at once, not after the default 5 s.
  RedisProcess old_primary({"--repl-diskless-sync-delay", "0"});
  ASSERT_TRUE(old_primary.started());
  RedisProcess next({"--replicaof", "127.0.0.1",
                     std::to_string(old_primary.port())});
  ASSERT_TRUE(next.started());
  FakeSentinel sentinel(old_primary.port());
  // Heartbeats as usual; a primary that stops answering would be
  // noticed within 2.5 s. This one never stops.
  std::vector<std::unique_ptr<ServerProcess>> nodes;
  std::vector<std::unique_ptr<TestPeer>> users;
  for (const char* name : {"ann", "bob"}) {
    nodes.push_back(std::make_unique<ServerProcess>(
        "127.0.0.1",
        std::vector<std::string>{"-room", "h", "-redis-sentinel",
                                 sentinel.address(), "-redis-master", "m"}));
    ASSERT_TRUE(nodes.back()->started());
    ASSERT_TRUE(Logged(*nodes.back(), "redis: connected", 0));
    users.push_back(std::make_unique<TestPeer>(nodes.back()->port()));
    ASSERT_TRUE(users.back()->WaitFor(" joined\n"));
    ASSERT_TRUE(users.back()->Send(std::string("rename|") + name + "\n"));
    ASSERT_TRUE(users.back()->WaitFor(std::string("you are now ") + name));
  }
  ASSERT_TRUE(users[0]->Send("before\n"));
  ASSERT_TRUE(users[1]->WaitFor("ann: before\n"));
  // The replica has everything so far before it takes over.
  Clock::time_point deadline = Clock::now() + kDeadline;
  while (Ask(next.port(), "INFO replication", "master_link_status:up")
                 .find("master_link_status:up") == std::string::npos &&
         Clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_NE(Ask(old_primary.port(), "WAIT 1 5000", ":1").find(":1"),
            std::string::npos);

  // The replica is made the primary, the old one its replica; the old
  // one keeps every connection, and answers heartbeats as a replica does.
  ASSERT_NE(Ask(next.port(), "REPLICAOF NO ONE", "+OK").find("+OK"),
            std::string::npos);
  ASSERT_NE(Ask(old_primary.port(),
                "REPLICAOF 127.0.0.1 " + std::to_string(next.port()), "+OK")
                .find("+OK"),
            std::string::npos);
  std::vector<size_t> from;
  for (auto& n : nodes) from.push_back(n->process().Errors().size());
  Clock::time_point told = Clock::now();
  sentinel.Switch(next.port());
  const std::string moved =
      "the Sentinels name " + next.address() + " as the primary m";
  for (size_t i = 0; i < nodes.size(); ++i) {
    // Well before a health check could have noticed anything.
    EXPECT_TRUE(Logged(*nodes[i], moved, from[i], 1500ms))
        << nodes[i]->process().Errors().substr(from[i]);
  }
  std::fprintf(stderr, "the nodes moved %lld ms after the hint\n",
               static_cast<long long>((Clock::now() - told) / 1ms));
  // And the room carries lines again, through the new primary.
  for (auto& n : nodes) ASSERT_TRUE(Logged(*n, "redis: connected again", 0));
  ASSERT_TRUE(users[0]->Send("after\n"));
  EXPECT_TRUE(users[1]->WaitFor("ann: after\n"));
  ASSERT_TRUE(users[1]->Send("back\n"));
  EXPECT_TRUE(users[0]->WaitFor("bob: back\n"));
  EXPECT_NE(Ask(next.port(), "XLEN chat:h:log", ":").find(":"),
            std::string::npos);
}

}  // namespace
