// One client attacks the room while bystanders chat: the bystanders'
// lines must keep arriving quickly, the server's memory must stay
// bounded, and the attacker is slowed down rather than anybody cut off.

#include <signal.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "harness/proc_stats.h"
#include "testsupport/deadline.h"
#include "testsupport/escape.h"
#include "testsupport/occurrences.h"
#include "testsupport/server_process.h"
#include "testsupport/test_peer.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Sanitizers slow the server down several times over, and other work on
// a busy machine takes its share; the bounds still catch a room that
// stalls for seconds or a server that grows by hundreds of megabytes.
// (Bystanders' latency under attack, in milliseconds, is measured by
// `make bench-load`.)
constexpr auto kLatency = 1s * kSlowdown;
constexpr long kMemoryRiseKiB = 64 * 1024 * kSlowdown;

std::string Repeat(const std::string& line, size_t bytes) {
  std::string text;
  while (text.size() + line.size() <= bytes) text += line;
  return text;
}

// The server, an idle crowd, two bystanders and an attacker, all joined.
class Room {
 public:
  // The crowd comes from one address: the limit per address is lifted.
  explicit Room(int crowd)
      : server_("127.0.0.1", {"-max-per-ip", "100000", "-max-per-ip-10min", "0",
                              "-flood-per-ip", "0"}) {
    if (!server_.started()) return;
    a = std::make_unique<TestPeer>(server_.port());
    b = std::make_unique<TestPeer>(server_.port());
    attacker = std::make_unique<TestPeer>(server_.port());
    for (int i = 0; i < crowd; ++i) {
      crowd_.push_back(std::make_unique<TestPeer>(server_.port()));
    }
    std::string last =
        crowd_.empty() ? attacker->address() : crowd_.back()->address();
    ready_ = b->WaitFor(last + " joined\n") && a->WaitFor(last + " joined\n");
  }

  bool ready() const { return ready_; }
  ServerProcess& server() { return server_; }
  long PeakKiB() { return ProcStatusKiB(server_.pid(), "VmHWM"); }

  // `a` says a numbered line every 100 ms for `span`; the longest it took
  // any of them to reach `b`.
  Clock::duration BystanderLatency(Clock::duration span) {
    Clock::duration worst{};
    Clock::time_point end = Clock::now() + span;
    for (int i = 0; Clock::now() < end; ++i) {
      std::string line = "probe " + std::to_string(i);
      size_t from = b->received().size();
      Clock::time_point sent = Clock::now();
      if (!a->Send(line + "\n")) return Clock::duration::max();
      if (!b->WaitFor(a->address() + ": " + line + "\n", from, 10s)) {
        return Clock::duration::max();
      }
      worst = std::max(worst, Clock::now() - sent);
      std::this_thread::sleep_for(100ms);
    }
    return worst;
  }

  std::unique_ptr<TestPeer> a, b, attacker;

 private:
  ServerProcess server_;
  std::vector<std::unique_ptr<TestPeer>> crowd_;
  bool ready_ = false;
};

// Sends `data` over and over until `until`, as fast as the server takes
// it; what comes back is read and dropped when `read` is set.
void Flood(TestPeer& peer, const std::string& data, Clock::time_point until,
           bool read) {
  size_t at = 0;
  while (Clock::now() < until) {
    ssize_t n = peer.TrySend(std::string_view(data).substr(at));
    if (n < 0) return;
    at = (at + static_cast<size_t>(n)) % data.size();
    if (read && !peer.ReadAvailable()) return;
    if (n == 0) std::this_thread::sleep_for(1ms);
  }
}

struct Attack {
  std::string what;
  int crowd;
  std::function<void(TestPeer& attacker, Clock::time_point until)> run;
};

TEST(Attack, BystandersKeepChattingAndMemoryStaysBounded) {
  const std::vector<Attack> attacks = {
      {"one 64 KiB write of short public lines", 200,
       [](TestPeer& attacker, Clock::time_point) {
         attacker.Send(Repeat("a\n", 64 * 1024));
       }},
      {"who as fast as the server takes it", 500,
       [](TestPeer& attacker, Clock::time_point until) {
         Flood(attacker, Repeat("who\n", 64 * 1024), until, true);
       }},
      {"long public lines as fast as the server takes it", 200,
       [](TestPeer& attacker, Clock::time_point until) {
         Flood(attacker, std::string(60000, 'x') + "\n", until, false);
       }},
  };
  for (const Attack& attack : attacks) {
    SCOPED_TRACE(attack.what);
    Room room(attack.crowd);
    ASSERT_TRUE(room.ready());
    long before = room.PeakKiB();
    Clock::time_point until = Clock::now() + 2s;
    std::thread attacker([&] { attack.run(*room.attacker, until); });
    Clock::duration worst = room.BystanderLatency(2s);
    attacker.join();
    EXPECT_LE(worst, kLatency)
        << std::chrono::duration_cast<std::chrono::milliseconds>(worst).count()
        << " ms";
    EXPECT_LE(room.PeakKiB() - before, kMemoryRiseKiB);
  }
}

// Readers at a terminal's pace: 4 KiB every 10 ms.
class PacedReader {
 public:
  explicit PacedReader(TestPeer* peer)
      : peer_(peer), thread_([this] { Run(); }) {}
  ~PacedReader() { Stop(); }
  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }

 private:
  void Run() {
    while (!stop_ && peer_->ReadAvailable(4096)) {
      std::this_thread::sleep_for(10ms);
    }
  }
  TestPeer* peer_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

TEST(Attack, FloodersAreSlowedNotTheirVictimsCut) {
  struct Case {
    std::string what;
    bool private_lines;
  };
  for (const Case& c : std::vector<Case>{{"public lines", false},
                                         {"private lines to a", true}}) {
    SCOPED_TRACE(c.what);
    Room room(0);
    ASSERT_TRUE(room.ready());
    TestPeer third(room.server().port());
    ASSERT_TRUE(room.a->WaitFor(third.address() + " joined\n"));
    std::string line = c.private_lines ? "to|" + room.a->address() + "|flood\n"
                                       : std::string("flood\n");
    std::string said = room.attacker->address() +
                       (c.private_lines ? " (private): flood\n" : ": flood\n");
    size_t from = room.a->received().size();
    Clock::time_point start = Clock::now();
    {
      PacedReader ra(room.a.get()), rb(room.b.get()), rc(&third);
      Flood(*room.attacker, Repeat(line, 64 * 1024), start + 5s, true);
    }
    double seconds =
        std::chrono::duration<double>(Clock::now() - start).count();
    // Nobody was cut: each reader still talks to the server.
    for (TestPeer* reader : {room.a.get(), room.b.get(), &third}) {
      EXPECT_FALSE(reader->ended());
      size_t at = reader->received().size();
      ASSERT_TRUE(reader->Send("who\n"));
      EXPECT_TRUE(reader->WaitFor("online users:\n", at));
    }
    // The victim got the burst and the rate, no more.
    size_t got = Occurrences(room.a->received().substr(from), said);
    EXPECT_GT(got, 100u);
    EXPECT_LE(got, static_cast<size_t>(100 + 20 * seconds + 20));
    // And the flooder is still connected: slowed, with most of its lines
    // still to come, but nobody was cut.
    EXPECT_FALSE(room.attacker->ended());
    std::string log = room.server().process().Errors();
    EXPECT_EQ(log.find("disconnect"), std::string::npos) << log;
  }
}

TEST(Attack, AReaderThatStopsIsCutByTheSoftLimit) {
  ::setenv("CHAT_SOFT_LIMIT_TIME", "1000", 1);
  ServerProcess server("127.0.0.1", {"-flood-rate", "0"});
  ::unsetenv("CHAT_SOFT_LIMIT_TIME");
  ASSERT_TRUE(server.started());
  TestPeer sender(server.port());
  TestPeer stuck(server.port(), "127.0.0.1", /*narrow=*/true);
  ASSERT_TRUE(sender.WaitFor(stuck.address() + " joined\n"));
  // Output for the stuck reader piles up a line at a time, slowly enough
  // that it stays past the soft limit for its time before it could
  // reach the hard one, whatever the kernel's buffers hold.
  std::string big(64 * 1024 - 1, 'x');
  Clock::time_point deadline = Clock::now() + 20s;
  Clock::time_point next_line = Clock::now();
  std::string left = stuck.address() + " left\n";
  while (sender.received().find(left) == std::string::npos &&
         Clock::now() < deadline) {
    if (Clock::now() >= next_line) {
      ASSERT_TRUE(sender.Send(big + "\n"));
      next_line += 200ms;
    }
    sender.ReadAvailable();
    std::this_thread::sleep_for(10ms);
  }
  // It is out of the room; the line that says why comes after what was
  // waiting, and a reader that takes it all in time gets it.
  ASSERT_NE(sender.received().find(left), std::string::npos);
  EXPECT_TRUE(stuck.WaitForEnd());
  std::string got = stuck.received();
  EXPECT_EQ(got.substr(got.size() - std::min<size_t>(got.size(), 26)),
            "disconnected: not reading\n");
  EXPECT_TRUE(server.process().WaitForErrors(
      "disconnect " + stuck.address() +
      ": not reading: over 262144 bytes waiting for 1000 ms\n"))
      << server.process().Errors();
}

// Twenty connections from one address, each sending long lines as fast
// as its own budget allows, share one address's budget: a reader at 200
// kB/s from elsewhere keeps up and is not cut, even with the soft limit
// shortened to 3 s.
TEST(Attack, OneAddressSendsNoMoreThanAFewUsers) {
  ::setenv("CHAT_SOFT_LIMIT_TIME", "3000", 1);
  ServerProcess server("127.0.0.1", {"-max-per-ip-10min", "0"});
  ::unsetenv("CHAT_SOFT_LIMIT_TIME");
  ASSERT_TRUE(server.started());
  TestPeer reader(server.port(), "127.0.0.1", /*narrow=*/true, "127.0.0.6");
  std::vector<std::unique_ptr<TestPeer>> senders;
  for (int i = 0; i < 20; ++i) {
    senders.push_back(std::make_unique<TestPeer>(server.port(), "127.0.0.1",
                                                 false, "127.0.0.5"));
  }
  ASSERT_TRUE(reader.WaitFor(senders.back()->address() + " joined\n"));
  std::atomic<bool> stop{false};
  std::thread paced([&] {
    // 2,000 bytes every 10 ms.
    while (!stop && reader.ReadAvailable(2000)) {
      std::this_thread::sleep_for(10ms);
    }
  });
  std::string line = std::string(63999, 'x') + "\n";
  std::vector<size_t> at(senders.size());
  Clock::time_point end = Clock::now() + 10s;
  while (Clock::now() < end && !reader.ended()) {
    bool moved = false;
    for (size_t i = 0; i < senders.size(); ++i) {
      ssize_t n = senders[i]->TrySend(std::string_view(line).substr(at[i]));
      ASSERT_GE(n, 0);
      at[i] = (at[i] + static_cast<size_t>(n)) % line.size();
      moved = moved || n > 0;
      senders[i]->ReadAvailable(1 << 20);
    }
    if (!moved) std::this_thread::sleep_for(1ms);
  }
  stop = true;
  paced.join();
  EXPECT_FALSE(reader.ended());
  std::string log = server.process().Errors();
  EXPECT_EQ(log.find("not reading"), std::string::npos) << log;
}

TEST(Attack, StopDuringAFloodIsQuickAndTellsEveryone) {
  Room room(500);
  ASSERT_TRUE(room.ready());
  std::thread attacker([&] {
    Flood(*room.attacker, Repeat("a\n", 64 * 1024), Clock::now() + 10s, true);
  });
  std::this_thread::sleep_for(500ms);
  Clock::time_point sent = Clock::now();
  EXPECT_EQ(::kill(room.server().pid(), SIGTERM), 0);
  ExitStatus status = room.server().process().Wait();
  Clock::duration took = Clock::now() - sent;
  attacker.join();
  EXPECT_TRUE(status.exited);
  EXPECT_EQ(status.code, 0);
  EXPECT_LE(took, 2s * kSlowdown);
  // Everyone, the crowd too, was told; the log says so for each.
  std::string log = room.server().process().Errors();
  EXPECT_EQ(Occurrences(log, ": server shutting down\n"), 503u) << log;
  EXPECT_TRUE(room.b->WaitForEnd());
  EXPECT_NE(room.b->received().find("server shutting down\n"),
            std::string::npos);
}

}  // namespace
