#include "bench/load/fault_report.h"

#include <cstdio>
#include <string>

#include "bench/common/report.h"
#include "server/rules/output_memory.h"

namespace {

// The server's defaults that the goals are counted from.
constexpr double kBurst = 100, kRate = 20, kPerAddress = 3;
constexpr double kBystanderP99Ms = 250;

double Percentile(const PhaseResult& r, double p) {
  LatencyHistogram all = r.same_node;
  all.Merge(r.cross_node);
  return all.Percentile(p) / 1e6;
}

std::string Latency(const PhaseResult& r) {
  return Format("%.1f / %.1f", Percentile(r, 0.5), Percentile(r, 0.99));
}

const char* Verdict(bool met) { return met ? "met " : "MISS"; }

void Queued(const FaultOutcome& o) {
  const struct {
    const char* kind;
    int64_t bytes, kib;
    double lines;
  } rows[] = {{"public line, one message shared by every queue", o.public_bytes,
               o.public_kib, o.public_lines},
              {"private line, a message of its own", o.private_bytes,
               o.private_kib, o.private_lines}};
  std::printf(
      "\nqueued: %lld connections that never read (their kernel windows "
      "full), one node with the output limits lifted; what each line queued "
      "for them costs the server (VmRSS growth / lines queued, the kernel's "
      "share of the bytes taken out), against what the output memory "
      "limit charges:\n",
      static_cast<long long>(o.stalled));
  Table table({"line", "bytes", "lines queued", "VmRSS growth (KiB)",
               "bytes per line", "charged"});
  for (const auto& r : rows) {
    const double per_line = r.lines > 0 ? r.kib * 1024.0 / r.lines : 0;
    table.Add(
        {r.kind, std::to_string(r.bytes), Format("%.0f", r.lines),
         std::to_string(r.kib), Format("%.1f", per_line),
         std::to_string(OutputMemory::Cost(static_cast<size_t>(r.bytes)))});
  }
  std::fputs(table.Render().c_str(), stdout);
  for (const auto& r : rows) {
    if (r.lines <= 0) {
      std::printf(
          "  not measured: %s: the kernel's buffers took every line "
          "(a busy machine makes room for them late); run it again\n",
          r.kind);
      continue;
    }
    const double per_line = r.kib * 1024.0 / r.lines;
    const double charged =
        static_cast<double>(OutputMemory::Cost(static_cast<size_t>(r.bytes)));
    std::printf(
        "  %s %s: what a queued line takes within what it is charged: "
        "%.1f bytes, charged %.0f\n",
        Verdict(r.lines > 0 && per_line <= charged), r.kind, per_line, charged);
  }
}

void Attacked(const LoadConfig& config, const FaultOutcome& o) {
  const PhaseResult& a = o.attacked;
  const int64_t lost = a.expected - a.delivered;
  if (o.fault == Fault::kChurn) {
    std::printf(
        "\nchurn: %lld receivers and %lld senders chat, each from an address "
        "of its own, paced at %lld deliveries/s, while one address connects "
        "and closes as fast as it can, %.0f s; one node at its defaults:\n",
        static_cast<long long>(config.attack_receivers),
        static_cast<long long>(config.attack_senders),
        static_cast<long long>(config.attack_paced), a.seconds);
    Table table({"quiet", "churned", "lost", "connections opened",
                 "notices per bystander"});
    table.Add({Latency(o.quiet), Latency(a), std::to_string(lost),
               std::to_string(o.connects), std::to_string(a.first_others)});
    std::fputs(table.Render().c_str(), stdout);
    const double budget = kPerAddress * (kBurst + kRate * a.seconds);
    std::printf("  %s churn: bystanders' p99 within %.0f ms: %.1f ms\n",
                Verdict(Percentile(a, 0.99) <= kBystanderP99Ms),
                kBystanderP99Ms, Percentile(a, 0.99));
    std::printf(
        "  %s churn: its notices per bystander within the lines its address "
        "may send: %lld, at most %.0f\n",
        Verdict(static_cast<double>(a.first_others) <= budget),
        static_cast<long long>(a.first_others), budget);
    return;
  }
  std::printf(
      "\nlong lines: the same bystanders, while %d connections from one "
      "address send %lld-byte lines as fast as their budget allows and one "
      "more user reads at %lld kB/s, %.0f s; one node at its defaults:\n",
      kLongLiners, static_cast<long long>(kLongLine),
      static_cast<long long>(kReaderRate / 1000), a.seconds);
  Table table({"quiet", "attacked", "lost", "their KiB written",
               "reader's KiB (kB/s)", "reader cut"});
  const double rate =
      o.reader.seconds > 0 ? o.reader.bytes / o.reader.seconds / 1000 : 0;
  table.Add({Latency(o.quiet), Latency(a), std::to_string(lost),
             std::to_string(o.big.written / 1024),
             Format("%lld (%.0f)",
                    static_cast<long long>(o.reader.bytes / 1024), rate),
             o.reader.cut ? "yes" : "no"});
  std::fputs(table.Render().c_str(), stdout);
  if (o.reader.cut) {
    std::printf("  the reader's last bytes: %s\n", o.reader.last.c_str());
  }
  std::printf("  %s long lines: bystanders' p99 within %.0f ms: %.1f ms\n",
              Verdict(Percentile(a, 0.99) <= kBystanderP99Ms), kBystanderP99Ms,
              Percentile(a, 0.99));
  std::printf("  %s long lines: the %lld kB/s reader never cut in %.0f s\n",
              Verdict(!o.reader.cut && o.reader.error.empty()),
              static_cast<long long>(kReaderRate / 1000), a.seconds);
}

}  // namespace

void PrintFaults(const LoadConfig& config,
                 const std::vector<FaultOutcome>& outcomes) {
  for (const FaultOutcome& o : outcomes) {
    if (!o.error.empty()) {
      std::printf("\n%s: failed: %s\n", FaultName(o.fault), o.error.c_str());
    } else if (o.fault == Fault::kQueued) {
      Queued(o);
    } else {
      Attacked(config, o);
    }
  }
}
