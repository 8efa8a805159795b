/*
 * Turns measured outcomes into text on standard output: tables, verdicts on goals, and memory
 * figures. Small helpers format one quantity or look up one outcome, and the Print functions
 * combine them, filling a Table row by row and writing what it renders. In a failed case, a phase
 * with zero seconds has no figures to show, while those of a phase that did run are still printed,
 * with the error text below the tables.
 */
#include "bench/load/load_report.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "bench/common/report.h"

namespace {

std::string Ms(int64_t ns) { return Format("%.2f", ns / 1e6); }

// From 100,000 up the decimal is dropped: 12,300 prints as "12.3k" and 250,000 as "250k".
std::string Thousands(double v) {
  return v >= 1e5 ? Format("%.0fk", v / 1e3) : Format("%.1fk", v / 1e3);
}

const char* TargetName(Target target) { return Info(target).title; }

// Deliveries per second of server CPU, as fast as it goes.
double PerCpu(const Outcome& o) {
  // fast_cpu is the number of cores kept busy, so 300,000 deliveries/s on 1.5 cores make 200,000
  // per CPU second. With no CPU time measured the result is 0, not a division by zero.
  return o.fast_cpu > 0 ? o.fast.rate() / o.fast_cpu : 0;
}

// Whether the paced phase got every delivery, at the rate offered.
bool KeptUp(const Outcome& o) {
  // Complete delivery is not enough: a single misordered probe fails the case, and so does a rate
  // under 95% of the offer. With 100,000 offered, 95,000 still passes.
  return o.error.empty() && o.paced.delivered == o.paced.expected &&
         o.paced.misordered == 0 && o.paced.rate() >= 0.95 * o.offered;
}

// Finds the outcome of another target under the same load as `like`, so that a ratio compares
// equal numbers of receivers and senders. Failed cases are passed over, and null means there is
// nothing to compare with. The pointer refers into `outcomes` and is good only while that vector
// is unchanged.
const Outcome* Find(const std::vector<Outcome>& outcomes, Target target,
                    const Outcome& like) {
  for (const Outcome& o : outcomes) {
    if (o.target == target && o.receivers == like.receivers &&
        o.senders == like.senders && o.error.empty()) {
      return &o;
    }
  }
  return nullptr;
}

// The cells both tables start with: the set-up, the load, and the rate
// and latency of phase `r`, or that it failed.
std::vector<std::string> Leading(const Outcome& o, const PhaseResult& r) {
  std::vector<std::string> row = {TargetName(o.target),
                                  std::to_string(o.receivers),
                                  std::to_string(o.senders)};
  // An error alone does not blank the row: if this phase ran before the failure, its figures are
  // still shown. The callers recognise the short row by its last cell, which is otherwise a
  // latency in digits.
  if (!o.error.empty() && r.seconds == 0) {
    row.push_back("failed");
    return row;
  }
  // Merges into a copy, since `r` keeps deliveries within a node and across nodes apart for the
  // separate column on the latter.
  LatencyHistogram all = r.same_node;
  all.Merge(r.cross_node);
  row.insert(row.end(), {Thousands(r.rate()), Ms(all.Percentile(0.5)),
                         Ms(all.Percentile(0.99))});
  return row;
}

// The harness's own share of work: its busiest receiving thread's, and
// its sending thread's.
std::string Busy(const PhaseResult& r) {
  return Format("%.0f%% / %.0f%%", 100 * r.receivers_busy,
                100 * r.senders_busy);
}

std::string Latency(const PhaseResult& r) {
  if (r.seconds == 0) return "-";
  LatencyHistogram all = r.same_node;
  all.Merge(r.cross_node);
  return Ms(all.Percentile(0.5)) + " / " + Ms(all.Percentile(0.99));
}

}  // namespace

void PrintTables(const LoadConfig& config,
                 const std::vector<Outcome>& outcomes) {
  std::printf(
      "\nAs fast as each delivers (each sender keeps %lld probes' worth of "
      "deliveries in flight), %lld s. Server CPU: cores busy, all its "
      "processes; per CPU s: deliveries per second of it; harness busy: the "
      "share of the time its busiest receiving thread and its sending thread "
      "had work:\n",
      static_cast<long long>(config.window),
      static_cast<long long>(config.seconds));
  Table fast({"server", "receivers", "senders", "deliveries/s", "p50 ms",
              "p99 ms", "lost", "server CPU", "per CPU s", "harness CPU",
              "harness busy", "set-up s"});
  for (const Outcome& o : outcomes) {
    std::vector<std::string> row = Leading(o, o.fast);
    if (row.back() != "failed") {
      // These cells follow the ones from Leading and must stay in the order of the headings above.
      // harness_cpu is a total over the phase, so it is divided by the seconds: 6 CPU seconds in a
      // phase of 4 show as 150%.
      row.insert(row.end(),
                 {std::to_string(o.fast.expected - o.fast.delivered),
                  Format("%.0f%%", 100 * o.fast_cpu),
                  o.fast_cpu > 0 ? Thousands(PerCpu(o)) : "-",
                  Format("%.0f%%", 100 * o.fast.harness_cpu / o.fast.seconds),
                  Busy(o.fast), Format("%.1f", o.setup)});
    }
    fast.Add(std::move(row));
  }
  std::fputs(fast.Render().c_str(), stdout);

  std::printf("\nPaced at %lld deliveries/s, %lld s:\n",
              static_cast<long long>(config.paced),
              static_cast<long long>(config.seconds));
  Table paced({"server", "receivers", "senders", "deliveries/s", "p50 ms",
               "p99 ms", "p99 across nodes", "lost", "kept up"});
  for (const Outcome& o : outcomes) {
    std::vector<std::string> row = Leading(o, o.paced);
    if (row.back() != "failed") {
      // A case without deliveries between nodes has an empty histogram here and gets a dash
      // instead of a percentile.
      row.insert(
          row.end(),
          {o.paced.cross_node.count() ? Ms(o.paced.cross_node.Percentile(0.99))
                                      : "-",
           std::to_string(o.paced.expected - o.paced.delivered),
           KeptUp(o) ? "yes" : "no"});
    }
    paced.Add(std::move(row));
  }
  std::fputs(paced.Render().c_str(), stdout);
  // The table cells have no room for the reason, so errors follow here, also for cases whose rows
  // show figures.
  for (const Outcome& o : outcomes) {
    if (o.error.empty()) continue;
    std::printf("%s, %lld receivers, %lld senders: %s\n", TargetName(o.target),
                static_cast<long long>(o.receivers),
                static_cast<long long>(o.senders), o.error.c_str());
  }
}

void PrintGoals(const std::vector<Outcome>& outcomes) {
  std::printf("\nGoals:\n");
  for (const Outcome& o : outcomes) {
    // TLS is held only against TLS, so that both sides bear the cost of encryption. Without an
    // ncat result for the same load, no verdict is printed.
    if (o.target != Target::kTls || !o.error.empty()) continue;
    if (const Outcome* n = Find(outcomes, Target::kNcatTls, o)) {
      // The floor of 1.0 keeps a rate of zero from becoming a divisor. 500,000 against 200,000
      // gives 2.5, which meets the goal of 2.
      double ratio = o.fast.rate() / std::max(n->fast.rate(), 1.0);
      std::printf(
          "  %-4s TLS: one node >= 2x ncat --chat --ssl, %lld receivers, "
          "%lld senders: %.1fx (per CPU s: %.1fx)\n",
          ratio >= 2 ? "met" : "MISS", static_cast<long long>(o.receivers),
          static_cast<long long>(o.senders), ratio,
          PerCpu(o) / std::max(PerCpu(*n), 1.0));
    }
  }
  // The single plain node is the base of the remaining goals. Its comparisons are independent: one
  // whose other side is absent or failed is left out, and the rest are still printed.
  for (const Outcome& o : outcomes) {
    if (o.target != Target::kOne || !o.error.empty()) continue;
    std::string load = Format("%lld receivers, %lld senders",
                              static_cast<long long>(o.receivers),
                              static_cast<long long>(o.senders));
    if (const Outcome* f = Find(outcomes, Target::kFloor, o)) {
      // This goal is judged by deliveries per CPU second, while the ncat goals are judged by the
      // plain rate and give the CPU figure only as extra information.
      double ratio = PerCpu(o) / std::max(PerCpu(*f), 1.0);
      std::printf(
          "  %-4s one node >= 0.9x the floor per CPU s, %s: %.2fx (%s against "
          "%s deliveries per CPU s)\n",
          ratio >= 0.9 ? "met" : "MISS", load.c_str(), ratio,
          Thousands(PerCpu(o)).c_str(), Thousands(PerCpu(*f)).c_str());
    }
    if (const Outcome* n = Find(outcomes, Target::kNcat, o)) {
      double ratio = o.fast.rate() / std::max(n->fast.rate(), 1.0);
      std::printf(
          "  %-4s one node >= 2x ncat --chat, %s: %.1fx (per CPU s: %.1fx)\n",
          ratio >= 2 ? "met" : "MISS", load.c_str(), ratio,
          PerCpu(o) / std::max(PerCpu(*n), 1.0));
    }
    if (const Outcome* t = Find(outcomes, Target::kTwo, o)) {
      // Here the base is the divisor: two nodes at 60,000 against one at 100,000 give 0.60, which
      // is enough for the goal of 0.5.
      double ratio = t->fast.rate() / std::max(o.fast.rate(), 1.0);
      std::printf(
          "  %-4s two nodes >= half of one node, %s: %.2fx (per CPU s: "
          "%.2fx)\n",
          ratio >= 0.5 ? "met" : "MISS", load.c_str(), ratio,
          PerCpu(*t) / std::max(PerCpu(o), 1.0));
      // The latency goal uses the paced phase, where the load is fixed; in the fast phase senders
      // fill their windows and queueing would dominate. If the two nodes fell behind even when
      // paced, the verdict stands but is marked as saturated.
      if (t->paced.cross_node.count() > 0) {
        double p99 = t->paced.cross_node.Percentile(0.99) / 1e6;
        std::printf(
            "  %-4s p99 across nodes <= 5 ms when paced, %s: %.2f ms%s\n",
            p99 <= 5 ? "met" : "MISS", load.c_str(), p99,
            KeptUp(*t) ? "" : " (did not keep up: saturated)");
      }
    }
  }
}

void PrintAttacks(const LoadConfig& config,
                  const std::vector<AttackOutcome>& outcomes) {
  std::printf(
      "\nOne client attacks while %lld receivers and %lld senders chat, "
      "paced at %lld deliveries/s, %lld s (flood: \"%.*s\" lines as fast as "
      "the server takes them; burst: %lld KiB of them in one write every "
      "%lld ms); chat-server's flood control at its defaults. Bystanders' "
      "p50 / p99 latency in ms, quiet and attacked:\n",
      static_cast<long long>(config.attack_receivers),
      static_cast<long long>(config.attack_senders),
      static_cast<long long>(config.attack_paced),
      static_cast<long long>(config.seconds),
      static_cast<int>(AttackPlan::kLineBytes - 1), AttackPlan::kLine,
      static_cast<long long>(AttackPlan::kQueue / 1024),
      static_cast<long long>(config.burst_ms));
  Table table({"server", "attack", "quiet", "attacked", "p99 across nodes",
               "lost", "attacker's KiB taken", "bursts (skipped)",
               "its lines per bystander", "harness CPU"});
  for (const AttackOutcome& o : outcomes) {
    const PhaseResult& a = o.attacked;
    // The quiet phase may have run although the attacked one did not, so its latency is still
    // shown beside the failure.
    if (a.seconds == 0) {
      table.Add({TargetName(o.target), AttackName(o.attack), Latency(o.quiet),
                 "failed"});
      continue;
    }
    // Lost is what bystanders were due minus what they got. The attacker's bytes are cut to whole
    // KiB, so 2,047 bytes show as 1. Burst counts apply to that attack only; others get a dash.
    table.Add(
        {TargetName(o.target), AttackName(o.attack), Latency(o.quiet),
         Latency(a),
         a.cross_node.count() ? Ms(a.cross_node.Percentile(0.99)) : "-",
         std::to_string(a.expected - a.delivered),
         std::to_string(a.attack_bytes / 1024),
         o.attack == Attack::kBurst
             ? Format("%lld (%lld)", static_cast<long long>(a.attack_bursts),
                      static_cast<long long>(a.attack_skipped))
             : "-",
         std::to_string(a.first_others),
         Format("%.0f%%", 100 * a.harness_cpu / a.seconds)});
  }
  std::fputs(table.Render().c_str(), stdout);
  for (const AttackOutcome& o : outcomes) {
    if (o.error.empty()) continue;
    std::printf("%s, %s: %s\n", TargetName(o.target), AttackName(o.attack),
                o.error.c_str());
  }
}

void PrintIdleHeading(int64_t count, bool tls) {
  std::printf("\n%lld idle connections on one node%s:\n",
              static_cast<long long>(count), tls ? ", TLS" : "");
}

void PrintIdle(int64_t count, const IdleOutcome& idle) {
  // The growth in resident memory is spread over all connections: from 10,000 to 50,000 KiB with
  // 10,000 of them is 4.0 KiB each. `count` must be above zero, and the cast keeps the fraction.
  std::printf(
      "  resident: %lld KiB before, %lld KiB with them all (peak %lld KiB): "
      "%.1f KiB per connection\n",
      static_cast<long long>(idle.before_kib),
      static_cast<long long>(idle.after_kib),
      static_cast<long long>(idle.peak_kib),
      static_cast<double>(idle.after_kib - idle.before_kib) / count);
  std::printf(
      "  connected in %.1f s; every joined notice delivered after %.1f s\n",
      idle.connect_s, idle.settled_s);
}
