// The link to Redis over time: when it counts as lost, when to try
// again, what is logged; a stepped clock, no Redis.

#include "server/cluster/link_liveness.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace {

using Clock = LinkLiveness::Clock;

// One call on the link, at a time in milliseconds after the start of the replay.
struct Event {
  enum Kind { kConnecting, kUp, kDown, kHeartbeat } kind;
  int at_ms;
};
Event Connecting(int at) { return {Event::kConnecting, at}; }
Event Up(int at) { return {Event::kUp, at}; }
Event Down(int at) { return {Event::kDown, at}; }
Event Heartbeat(int at) { return {Event::kHeartbeat, at}; }

// The events are replayed in order, then Check() is asked once at `check_at_ms`. One string holds
// everything seen, so an unexpected log line fails a case as surely as a wrong decision.
struct Case {
  std::string what;
  std::vector<Event> events;
  int check_at_ms;
  std::string expected;  // the log lines, then what Check() says, then when
};

// The jitter always takes the longest wait, so back-off shows whole.
LinkLiveness Make() {
  // Small values set here rather than defaults, since the expected texts below contain them. The
  // cap is four times the shortest back-off, so two doublings reach it.
  ClusterTiming t;
  t.silence = ClusterTiming::ms(2500);
  t.backoff_min = ClusterTiming::ms(100);
  t.backoff_max = ClusterTiming::ms(400);
  // The largest number in [0, n): for a back-off of 100 ms, half is 50 and random_(51) gives 50,
  // which makes 100 again.
  return LinkLiveness(t, [](uint64_t n) { return n - 1; });
}

// Runs one case on a fresh link and writes down what it did: the log lines in order, "no-op" for a
// Down that was refused, then the decision and the time of the next check, counted from t0.
std::string Replay(const Case& c) {
  LinkLiveness link = Make();
  Clock::time_point t0{};
  auto at = [&](int ms) { return t0 + std::chrono::milliseconds(ms); };
  std::string s;
  for (const Event& e : c.events) {
    std::string log;
    switch (e.kind) {
      case Event::kConnecting:
        link.Connecting(at(e.at_ms));
        break;
      case Event::kUp:
        log = link.Up(at(e.at_ms));
        break;
      case Event::kDown:
        // A refused Down clears its log, so it leaves "no-op" and no log line.
        if (!link.Down(at(e.at_ms), "connection lost", &log)) s += "no-op\n";
        break;
      case Event::kHeartbeat:
        link.OwnHeartbeat(at(e.at_ms));
        break;
    }
    if (!log.empty()) s += "log: " + log + "\n";
  }
  LinkLiveness::Due due = link.Check(at(c.check_at_ms));
  // Indexed by Due::What, so the order must be that of the enum.
  const char* what[] = {"nothing", "connect", "drop"};
  s += std::string(what[due.what]) + (due.why.empty() ? "" : " " + due.why);
  auto next = std::chrono::duration_cast<std::chrono::milliseconds>(
      link.NextCheck() - t0);
  s += "; next " + std::to_string(next.count()) + "\n";
  return s;
}

TEST(LinkLiveness, Table) {
  // The cases come in pairs around a limit where they can: at 2500 ms an attempt begun at 0 is
  // still in time, at 2501 it is dropped. In the case with five failures the waits are 100, 200,
  // 400, 400 and 400 ms, which puts the next attempts at 100, 300, 700, 1100 and 1500. Each
  // Connecting between two failures takes the link out of the down state, so those failures count;
  // in "lost twice" there is none, and the second is a no-op.
  const std::vector<Case> cases = {
      {"a first attempt in time",
       {Connecting(0)},
       2500,
       "nothing; next 2501\n"},
      {"a first attempt that never gets an answer",
       {Connecting(0)},
       2501,
       "drop no answer within 2500 ms; next 2501\n"},
      {"up, our heartbeat back",
       {Connecting(0), Up(10), Heartbeat(2000)},
       4500,
       "log: redis: connected\nnothing; next 4501\n"},
      {"up, our heartbeat not back",
       {Connecting(0), Up(10), Heartbeat(2000)},
       4501,
       "log: redis: connected\n"
       "drop our heartbeat did not come back within 2500 ms; next 4501\n"},
      {"lost: logged, reconnect after the shortest back-off",
       {Connecting(0), Up(0), Down(1000)},
       1099,
       "log: redis: connected\n"
       "log: redis: connection lost; serving local users only, "
       "reconnecting\n"
       "nothing; next 1100\n"},
      {"then the reconnect is due",
       {Connecting(0), Up(0), Down(1000)},
       1100,
       "log: redis: connected\n"
       "log: redis: connection lost; serving local users only, "
       "reconnecting\n"
       "connect; next 1100\n"},
      {"lost twice: no second report",
       {Connecting(0), Up(0), Down(10), Down(20)},
       20,
       "log: redis: connected\n"
       "log: redis: connection lost; serving local users only, "
       "reconnecting\nno-op\nnothing; next 110\n"},
      {"failed attempts: logged once, back-off doubles up to its cap",
       {Connecting(0), Down(0), Connecting(100), Down(100), Connecting(300),
        Down(300), Connecting(700), Down(700), Connecting(1100), Down(1100)},
       1100,
       "log: redis: connection lost; serving local users only, "
       "reconnecting\nnothing; next 1500\n"},
      {"back again after an outage: said so, back-off starts over",
       {Connecting(0), Down(0), Connecting(100), Down(100), Connecting(300),
        Up(300), Down(400)},
       400,
       "log: redis: connection lost; serving local users only, "
       "reconnecting\n"
       "log: redis: connected again\n"
       "log: redis: connection lost; serving local users only, "
       "reconnecting\n"
       "nothing; next 500\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Replay(c), c.expected);
  }
}

// Checks both ends and the middle of the jitter: picks of 0, 25 and 50 give waits of 50, 75 and
// 100 ms.
TEST(LinkLiveness, JitterSpreadsReconnects) {
  ClusterTiming t;
  // Only the shortest back-off is set, because the first failure uses it as it is, without looking
  // at the cap.
  t.backoff_min = ClusterTiming::ms(100);
  for (uint64_t pick : {0, 25, 50}) {
    LinkLiveness link(t, [pick](uint64_t n) {
      EXPECT_EQ(n, 51u);  // half the back-off, both ends included
      return pick;
    });
    Clock::time_point t0{};
    std::string log;
    link.Connecting(t0);
    // A failed attempt counts like a lost link: Down is refused only when the link is down
    // already.
    ASSERT_TRUE(link.Down(t0, "x", &log));
    EXPECT_EQ(link.NextCheck() - t0,
              std::chrono::milliseconds(50 + static_cast<int>(pick)));
  }
}

}  // namespace
