// Arrivals and departures in a room that grows, and from an address that
// comes and goes: the real server, bystanders counting what they hear.

#include <stdlib.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "testsupport/escape.h"
#include "testsupport/occurrences.h"
#include "testsupport/deadline.h"
#include "testsupport/server_process.h"
#include "testsupport/test_peer.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;


// Summaries every half second or second rather than every five: the
// tests wait for them.
class PresenceTest : public ::testing::Test {
 protected:
  void SetUp() override { ::setenv("CHAT_PRESENCE_INTERVAL", "1000", 1); }
  void TearDown() override { ::unsetenv("CHAT_PRESENCE_INTERVAL"); }
};

// The lines a bystander heard about others coming and going.
size_t PresenceLines(const std::string& heard) {
  return Occurrences(heard, " joined\n") + Occurrences(heard, " left\n") +
         Occurrences(heard, " here\n");
}

TEST_F(PresenceTest, AboveTheLimitArrivalsAreSummedUp) {
  ::setenv("CHAT_PRESENCE_INTERVAL", "500", 1);
  ServerProcess server("127.0.0.1", {"-presence-limit", "2"});
  ASSERT_TRUE(server.started());
  TestPeer a(server.port());
  ASSERT_TRUE(a.WaitFor(a.address() + " joined\n"));
  // Up to the limit, each one is heard.
  TestPeer b(server.port());
  ASSERT_TRUE(a.WaitFor(b.address() + " joined\n"));
  // Past it, the newcomer alone learns at once that it joined...
  TestPeer c(server.port());
  ASSERT_TRUE(c.WaitFor(c.address() + " joined\n"));
  // ...and everybody, the newcomer too, hears of it in one line.
  const std::string summary = "1 joined and 0 left in the last 0.5 s; 3 here\n";
  for (TestPeer* p : {&a, &b, &c}) EXPECT_TRUE(p->WaitFor(summary));
  EXPECT_EQ(Occurrences(a.received(), c.address() + " joined"), 0u)
      << Escape(a.received());
  // Renames are still heard one by one, and "who" lists everybody.
  ASSERT_TRUE(c.Send("rename|carol\n"));
  EXPECT_TRUE(a.WaitFor(c.address() + " is now carol\n"));
  size_t from = a.received().size();
  ASSERT_TRUE(a.Send("who\n"));
  EXPECT_TRUE(a.WaitFor(
      "online users:\n" + a.address() + "\n" + b.address() + "\ncarol\n",
      from));
  // A departure from above the limit is summed up as well.
  from = b.received().size();
  c.ShutdownSending();
  EXPECT_TRUE(
      b.WaitFor("0 joined and 1 left in the last 0.5 s; 2 here\n", from));
  EXPECT_EQ(Occurrences(b.received(), "carol left"), 0u);
  // Back at the limit, one by one again.
  std::string gone = b.address();
  b.ShutdownSending();
  EXPECT_TRUE(a.WaitFor(gone + " left\n"));
  EXPECT_EQ(Occurrences(a.received(), summary), 1u);
}

void RaiseDescriptorLimit(rlim_t needed) {
  rlimit limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
  limit.rlim_cur = limit.rlim_max;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);
  ASSERT_GE(limit.rlim_cur, needed)
      << "the hard limit on open files is too low for this test";
}

// Asks "who" until `p` is the only one listed.
bool Alone(TestPeer& p) {
  const std::string alone = "online users:\n" + p.address() + "\n";
  Clock::time_point deadline = Clock::now() + 30s;
  while (Clock::now() < deadline) {
    size_t from = p.received().size();
    if (!p.Send("who\n") || !p.WaitFor("online users:\n", from)) return false;
    p.WaitFor("\n", p.received().find("online users:\n", from) + 14, 100ms);
    if (p.received().compare(p.received().size() - alone.size(), alone.size(),
                             alone) == 0) {
      return true;
    }
    std::this_thread::sleep_for(100ms);
  }
  return false;
}

// 127.1.0.1, 127.1.0.2, ...: one host each, so that no limit per
// address turns them away.
std::string Source(int i) {
  return "127.1." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1);
}

// Thousands coming at once and leaving at once: what a bystander hears
// grows with the time it takes, not with the crowd, which it would if
// each were announced to everybody (quadratic in all).
TEST_F(PresenceTest, AStormCostsABystanderAFewLines) {
  constexpr int kCrowd = 2500;
  RaiseDescriptorLimit(kCrowd + 64);
  ServerProcess server("127.0.0.1", {"-presence-limit", "100"});
  ASSERT_TRUE(server.started());
  TestPeer bystander(server.port());
  ASSERT_TRUE(bystander.WaitFor(" joined\n"));

  Clock::time_point start = Clock::now();
  std::vector<std::unique_ptr<TestPeer>> crowd;
  for (int i = 0; i < kCrowd; ++i) {
    std::string source = Source(i);
    crowd.push_back(std::make_unique<TestPeer>(server.port(), "127.0.0.1",
                                               false, source.c_str()));
    ASSERT_TRUE(crowd.back()->connected()) << source;
  }
  // Everybody has come once a summary counts them all.
  ASSERT_TRUE(bystander.WaitFor("; 2,501 here\n"));
  Clock::duration joining = Clock::now() - start;
  // The last to come learned it joined, and of nobody else one by one.
  TestPeer& last = *crowd.back();
  EXPECT_TRUE(last.WaitFor(last.address() + " joined\n"));
  EXPECT_EQ(Occurrences(last.received(), " joined\n"), 1u)
      << Escape(last.received());

  start = Clock::now();
  size_t from = bystander.received().size();
  crowd.clear();
  // Gone once "who" lists the bystander alone; the summary of those who
  // left above the limit comes by then or within an interval.
  ASSERT_TRUE(Alone(bystander));
  ASSERT_TRUE(bystander.WaitFor(" here\n", from));
  Clock::duration leaving = Clock::now() - start;

  // One by one up to the limit, coming and going, and a summary a second
  // at most beyond it.
  auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(joining + leaving)
          .count();
  size_t heard = PresenceLines(bystander.received());
  EXPECT_LE(heard, size_t(2 * 100 + 2 * (seconds + 2)))
      << "joining took " << joining / 1ms << " ms, leaving " << leaving / 1ms
      << " ms";
  // Bounded in time as a fault detector only: admitting them one by one
  // with each announced took tens of seconds.
  EXPECT_LT(joining, 20s * kSlowdown);
}

// One address connecting and closing as fast as it can beside a room.
TEST_F(PresenceTest, ChurnFromOneAddressCostsItsAddress) {
  ServerProcess server("127.0.0.1");
  ASSERT_TRUE(server.started());
  TestPeer a(server.port(), "127.0.0.1", false, "127.0.0.2");
  TestPeer b(server.port(), "127.0.0.1", false, "127.0.0.3");
  ASSERT_TRUE(b.WaitFor(b.address() + " joined\n"));
  ASSERT_TRUE(a.WaitFor(b.address() + " joined\n"));

  std::atomic<bool> stop{false};
  std::atomic<int> attempts{0};
  std::thread churn([&] {
    Clock::time_point end = Clock::now() + 3s;
    while (!stop && Clock::now() < end) {
      TestPeer p(server.port(), "127.0.0.1", false, "127.0.0.9");
      ++attempts;
    }
  });
  // A paced bystander's lines keep arriving promptly meanwhile.
  Clock::duration worst{};
  for (int i = 0; i < 25; ++i) {
    std::string line = "probe " + std::to_string(i) + "\n";
    size_t from = b.received().size();
    Clock::time_point sent = Clock::now();
    ASSERT_TRUE(a.Send(line));
    ASSERT_TRUE(b.WaitFor(a.address() + ": " + line, from));
    worst = std::max(worst, Clock::now() - sent);
    std::this_thread::sleep_for(100ms);
  }
  stop = true;
  churn.join();
  EXPECT_LT(worst, 1s * kSlowdown);

  // Past its budget of connections the address is turned away, without
  // a word to the room.
  TestPeer late(server.port(), "127.0.0.1", false, "127.0.0.9");
  EXPECT_TRUE(late.WaitForEnd());
  EXPECT_EQ(late.received(),
            "too many connections from your address lately; try again in "
            "a few minutes\n");
  // The room heard a few of its comings and goings one by one, and the
  // rest in a summary: nothing like one line per connection.
  ASSERT_TRUE(b.WaitFor(" here\n"));
  const std::string& heard = b.received();
  size_t one_by_one = Occurrences(heard, "127.0.0.9:");
  size_t summaries = Occurrences(heard, " here\n");
  EXPECT_LE(one_by_one, 20u) << attempts << " attempts; " << Escape(heard);
  EXPECT_LE(summaries, 6u) << Escape(heard);
  EXPECT_GT(attempts, 40);  // the churn did go past every budget
}

}  // namespace
