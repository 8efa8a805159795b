#include "bench/load/probe_ledger.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Two receivers, two senders, dealt over two nodes: receiver 0 and
// sender 0 on node 0, receiver 1 and sender 1 on node 1.
constexpr int kNodes = 2;

struct Arrival {
  int receiver;
  Probe probe;
};

struct Counts {
  int64_t delivered, in_period, misordered, same_node, cross_node, pairs;
};

struct Case {
  const char* what;
  int sent_before;  // probes each sender sent before the phase began
  std::vector<Arrival> arrivals;
  Counts expected;
};

TEST(ProbeLedger, CountsEachProbeOnceInOrderAndInItsPhase) {
  const std::vector<Case> cases = {
      {"one probe to each receiver",
       0,
       {{0, {0, 1, 100}}, {1, {0, 1, 100}}},
       {2, 2, 0, 1, 1, 2}},
      {"a probe that comes twice is misordered the second time",
       0,
       {{0, {1, 1, 100}}, {0, {1, 1, 100}}},
       {1, 1, 1, 0, 1, 1}},
      {"an older probe after a newer one is misordered",
       0,
       {{1, {1, 2, 100}}, {1, {1, 1, 100}}},
       {1, 1, 1, 1, 0, 1}},
      {"a probe of an earlier phase counts for none",
       3,
       {{0, {0, 2, 100}}, {0, {0, 4, 100}}},
       {1, 1, 0, 1, 0, 1}},
      {"a sender beyond the run's is left out",
       0,
       {{0, {2, 1, 100}}, {0, {7, 1, 100}}},
       {0, 0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    ProbeLedger ledger(2, 2, kNodes);
    for (int i = 0; i < c.sent_before; ++i) {
      ledger.NextSeq(0);
      ledger.NextSeq(1);
    }
    ledger.StartPhase();
    PhaseResult result;
    for (const Arrival& a : c.arrivals) {
      ledger.Arrived(a.receiver, a.receiver % kNodes, a.probe, 1100, &result,
                     true);
    }
    const Counts got = {result.delivered,          result.in_period,
                        result.misordered,         result.same_node.count(),
                        result.cross_node.count(), ledger.pairs_seen()};
    EXPECT_EQ(got.delivered, c.expected.delivered) << c.what;
    EXPECT_EQ(got.in_period, c.expected.in_period) << c.what;
    EXPECT_EQ(got.misordered, c.expected.misordered) << c.what;
    EXPECT_EQ(got.same_node, c.expected.same_node) << c.what;
    EXPECT_EQ(got.cross_node, c.expected.cross_node) << c.what;
    EXPECT_EQ(got.pairs, c.expected.pairs) << c.what;
  }
}

TEST(ProbeLedger, FreshDeliveriesAreTakenOnceAndOnlyWhileCounting) {
  ProbeLedger ledger(2, 1, 1);
  ledger.StartPhase();
  PhaseResult result;
  uint64_t first = ledger.NextSeq(0), second = ledger.NextSeq(0);
  EXPECT_EQ(first + 1, second);
  ledger.Arrived(0, 0, {0, first, 0}, 5, &result, false);
  ledger.Arrived(1, 0, {0, first, 0}, 5, &result, false);
  EXPECT_EQ(result.in_period, 0);  // arrived after the sending period
  EXPECT_EQ(ledger.TakeFresh(0), 2);
  EXPECT_EQ(ledger.TakeFresh(0), 0);
  // Between phases, arrivals move the receivers on but count nowhere.
  ledger.Arrived(0, 0, {0, second, 0}, 5, nullptr, false);
  EXPECT_EQ(ledger.TakeFresh(0), 0);
  ledger.Arrived(0, 0, {0, second, 0}, 5, &result, true);
  EXPECT_EQ(result.misordered, 1);
  EXPECT_EQ(result.same_node.count(), 2);
  // The latency is the time from the probe's stamp to its arrival.
  EXPECT_EQ(result.same_node.max(), 5);
}

}  // namespace

// A phase read on threads: each counts into a copy of the ledger, and
// the copies' receivers are taken back, so that the next phase knows
// what each receiver last saw.
TEST(ProbeLedger, TakesBackWhatACopyCountedForItsReceiver) {
  ProbeLedger ledger(2, 2, kNodes);
  ledger.StartPhase();
  ProbeLedger copy = ledger;  // reads receiver 1 only
  PhaseResult on_thread;
  copy.Arrived(1, 1, {0, 5, 100}, 200, &on_thread, true);
  copy.Arrived(0, 0, {0, 9, 100}, 200, &on_thread, true);  // not its own
  ledger.AdoptReceiver(copy, 1);
  PhaseResult after;
  ledger.Arrived(1, 1, {0, 4, 100}, 300, &after, true);
  ledger.Arrived(0, 0, {0, 4, 100}, 300, &after, true);
  EXPECT_EQ(after.misordered, 1) << "receiver 1 had seen 5 already";
  EXPECT_EQ(after.delivered, 1) << "receiver 0's last was not taken";
}
