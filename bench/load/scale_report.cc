/*
 * Prints finished storms as a table on standard output, then judges them against fixed goals.
 * PrintScale goes through the outcomes three times: for the table rows, for the error texts of
 * failed storms, and for the goals judged storm by storm. Before that last pass it picks the
 * smallest and the largest successful storm without TLS, for the goals on admission time, its
 * growth and plain memory. The verdicts are text and nothing is returned, so a caller cannot tell
 * a miss from a met goal.
 */
#include "bench/load/scale_report.h"

#include <cstdio>
#include <string>

#include "bench/common/report.h"

namespace {

// Two percentiles cannot be combined afterwards, so the samples are merged first, in a copy that
// leaves `r` as it was. Nanoseconds become milliseconds: 2,500,000 gives 2.5.
double P99Ms(const PhaseResult& r) {
  LatencyHistogram all = r.same_node;
  all.Merge(r.cross_node);
  return all.Percentile(0.99) / 1e6;
}

std::string Latency(const PhaseResult& r) {
  LatencyHistogram all = r.same_node;
  all.Merge(r.cross_node);
  return Format("%.1f / %.1f", all.Percentile(0.5) / 1e6, P99Ms(r));
}

// What the server held for the bystanders is taken off first: 20,000 KiB before and 68,000 with
// 20,000 connections give 2.40. `count` must not be 0.
double PerConn(int64_t kib, const ScaleOutcome& o) {
  return static_cast<double>(kib - o.before_kib) / o.count;
}

const char* Verdict(bool met) { return met ? "met " : "MISS"; }

// Null when no storm without TLS ran to the end. The comparison is strict, so the first of equal
// counts wins, and with a single distinct count both calls in PrintScale get the same pointer. It
// points into `outcomes`.
const ScaleOutcome* Plain(const std::vector<ScaleOutcome>& outcomes,
                          bool largest) {
  const ScaleOutcome* pick = nullptr;
  for (const ScaleOutcome& o : outcomes) {
    if (o.tls || !o.error.empty()) continue;
    if (!pick || (largest ? o.count > pick->count : o.count < pick->count)) {
      pick = &o;
    }
  }
  return pick;
}

}  // namespace

void PrintScale(const LoadConfig& config,
                const std::vector<ScaleOutcome>& outcomes) {
  std::printf(
      "\nScale: one node; %lld bystanders listen and %lld chat from 127.0.0.1, "
      "%lld lines a second to the whole room, while idle connections, each "
      "from an "
      "address of its own in 127.0.0.0/8 and up to %lld per helper process, "
      "join all at once (%lld s measured), then all leave at once (%lld s). "
      "Bystanders' p50 / p99 latency in ms; resident KiB of the server "
      "(VmRSS; the peak is VmHWM), per idle connection beyond the bystanders:"
      "\n",
      static_cast<long long>(config.scale_receivers),
      static_cast<long long>(config.scale_senders),
      static_cast<long long>(config.scale_lines),
      static_cast<long long>(kHeldPerProcess),
      static_cast<long long>(config.scale_seconds),
      static_cast<long long>(config.scale_seconds));
  Table table({"connections", "admitted in", "while joining", "while leaving",
               "lost", "freed in", "KiB before", "with them", "peak", "after",
               "KiB per conn (peak)"});
  for (const ScaleOutcome& o : outcomes) {
    const std::string name =
        Format("%lld%s", static_cast<long long>(o.count), o.tls ? " TLS" : "");
    if (!o.error.empty()) {
      table.Add({name, "failed", "-", "-", "-", "-", "-", "-", "-", "-", "-"});
      continue;
    }
    const int64_t lost = o.join.expected - o.join.delivered + o.leave.expected -
                         o.leave.delivered;
    table.Add({name, Format("%.2f s", o.admit_s), Latency(o.join),
               Latency(o.leave), std::to_string(lost),
               o.sockets_left > 0
                   ? Format("%lld open", static_cast<long long>(o.sockets_left))
                   : Format("%.2f s", o.freed_s),
               std::to_string(o.before_kib), std::to_string(o.joined_kib),
               std::to_string(o.peak_kib), std::to_string(o.left_kib),
               Format("%.2f (%.2f)", PerConn(o.joined_kib, o),
                      PerConn(o.peak_kib, o))});
  }
  std::fputs(table.Render().c_str(), stdout);
  for (const ScaleOutcome& o : outcomes) {
    if (!o.error.empty()) {
      std::printf("%lld%s: %s\n", static_cast<long long>(o.count),
                  o.tls ? " TLS" : "", o.error.c_str());
    }
  }

  const ScaleOutcome* small = Plain(outcomes, false);
  const ScaleOutcome* large = Plain(outcomes, true);
  // Smaller storms are not held to the 5 s and the 3 KiB.
  if (large && large->count >= 19000) {
    std::printf("  %s %lld admitted within 5 s: %.2f s\n",
                Verdict(large->admit_s <= 5),
                static_cast<long long>(large->count), large->admit_s);
    std::printf("  %s %lld at most 3 KiB per idle connection: %.2f KiB\n",
                Verdict(PerConn(large->joined_kib, *large) <= 3),
                static_cast<long long>(large->count),
                PerConn(large->joined_kib, *large));
  }
  if (small && large && small != large) {
    const double ratio = large->admit_s / small->admit_s;
    // The allowance grows with the larger storm: 19,000 connections may take 4.5 times as long as
    // the small storm, 20,000 about 4.74 times.
    const double allowed = 4.5 * large->count / 19000.0;
    std::printf(
        "  %s admission linear: %lld take %.2fx as long as %lld "
        "(at most %.2fx)\n",
        Verdict(ratio <= allowed), static_cast<long long>(large->count), ratio,
        static_cast<long long>(small->count), allowed);
  }
  for (const ScaleOutcome& o : outcomes) {
    if (!o.error.empty()) continue;
    const char* tls = o.tls ? " TLS" : "";
    const long long n = o.count;
    const double worst = std::max(P99Ms(o.join), P99Ms(o.leave));
    std::printf("  %s %lld%s: bystanders' p99 within 250 ms: %.1f ms\n",
                Verdict(worst <= 250), n, tls, worst);
    // 20,000 KiB before and 21,800 after give 1.09, within the limit of 1.1; a single socket left
    // open misses the goal whatever the memory.
    const double back = static_cast<double>(o.left_kib) / o.before_kib;
    std::printf(
        "  %s %lld%s: every socket freed and memory back within "
        "10 %%: %lld left open, %.0f %% of before\n",
        Verdict(o.sockets_left == 0 && back <= 1.1), n, tls,
        static_cast<long long>(o.sockets_left), 100 * back);
    if (o.tls) {
      std::printf(
          "  %s %lld TLS: at most 12 KiB per idle connection: "
          "%.2f KiB\n",
          Verdict(PerConn(o.joined_kib, o) <= 12), n, PerConn(o.joined_kib, o));
    }
  }
}
