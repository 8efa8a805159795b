/*
 * Turns a list of loads into cases, measures each on one node and then on two, and judges what
 * passing a room's lines through Redis costs. ParseLogCost fills in the load, RunLogCost needs it
 * there and adds the measurements, and PrintLogCost derives the cost per line from them and checks
 * three goals. The plain publish and subscribe run comes last, because its length follows from
 * what the two nodes' run sent.
 */
#include "bench/load/log_cost_case.h"

#include <algorithm>
#include <charconv>
#include <cstdio>

#include "bench/load/load_probe.h"
#include "harness/temp_dir.h"

namespace {

// The pub/sub yardstick carries at least this many lines, so that
// Redis's CPU time, read in clock ticks, is many of them.
constexpr int64_t kLeastLines = 500000;

// A line as a node put it on the channel: its envelope around a probe.
std::string NodeMessage() {
  // Just the length of this text matters to the yardstick: MeasurePubSub counts bytes and never
  // parses the payload.
  std::string probe = ProbeLine({3, 123456, 1234567890123456789});
  probe.pop_back();  // the line feed
  return "127.0.0.1:40001/0123456789abcdef 123456 msg 1 127.0.0.1:40002|" +
         probe;
}

// No lines gives 0 rather than a division by zero; 2.5 s over 500,000 lines gives 5 us.
double Micros(double cpu_s, int64_t lines) {
  return lines > 0 ? cpu_s * 1e6 / static_cast<double>(lines) : 0;
}

const char* Met(bool met) { return met ? "met" : "MISS"; }

}  // namespace

// An empty text succeeds with no cases, and one comma at the end is accepted. On failure the
// entries read so far stay in `cases`, the bad one included.
bool ParseLogCost(std::string_view text, std::vector<LogCostOutcome>* cases) {
  auto number = [](std::string_view t, int64_t* n) {
    auto [end, error] = std::from_chars(t.data(), t.data() + t.size(), *n);
    // The whole piece must be one positive number that fits: "0", "10 " and "2x3" all fail.
    return error == std::errc() && end == t.data() + t.size() && *n > 0;
  };
  while (!text.empty()) {
    std::string_view item = text.substr(0, text.find(','));
    // The last item has no comma after it, so its size plus one would run past the end.
    text.remove_prefix(std::min(text.size(), item.size() + 1));
    size_t x = item.find('x');
    LogCostOutcome& c = cases->emplace_back();
    if (x == std::string_view::npos || !number(item.substr(0, x), &c.receivers) ||
        !number(item.substr(x + 1), &c.senders)) {
      return false;
    }
  }
  return true;
}

Status RunLogCost(const LoadConfig& config, LogCostOutcome* out) {
  for (Outcome* o : {&out->one, &out->two}) {
    o->target = o == &out->one ? Target::kOne : Target::kTwo;
    o->receivers = out->receivers;
    o->senders = out->senders;
    Status s = RunScenario(config, o);
    if (!s.ok()) return Status::Error(std::string(Info(o->target).title) +
                                      ": " + s.message());
  }
  // Reached once both runs have succeeded, since two.fast.sent sets the yardstick's length:
  // 2,000,000 lines are matched, 80,000 are raised to 500,000.
  TempDir dir;
  Status s = dir.Make("chat-load");
  if (!s.ok()) return s;
  // Two nodes: two subscribers to the log's channel.
  return MeasurePubSub(dir.path(), std::max(out->two.fast.sent, kLeastLines),
                       NodeMessage(), 2, &out->pubsub);
}

void PrintLogCost(const LoadConfig& config,
                  const std::vector<LogCostOutcome>& cases) {
  // The 64 printed here repeats kPipeline, which is private to the pub/sub measurement, so the two
  // have to change together.
  std::printf(
      "\nWhat the room's log costs: two nodes on one Redis, %lld s as fast "
      "as the senders go, then paced at %lld deliveries/s; beside one node "
      "alone under the same load, and plain publish and subscribe (PUBLISH, "
      "%d a write) carrying at least as many lines of the same size to two "
      "subscribers. A node's lines share one script call per round trip to "
      "Redis, so the more lines come at once, the less each costs.\n",
      static_cast<long long>(config.seconds),
      static_cast<long long>(config.paced), 64);
  for (const LogCostOutcome& o : cases) {
    std::printf("  %lld receivers, %lld senders:\n",
                static_cast<long long>(o.receivers),
                static_cast<long long>(o.senders));
    if (!o.error.empty()) {
      std::printf("    failed: %s\n", o.error.c_str());
      continue;
    }
    const PhaseResult& fast = o.two.fast;
    const PhaseResult& paced = o.two.paced;
    const double log = Micros(o.two.redis_fast_s, fast.sent);
    const double pubsub = Micros(o.pubsub.redis_cpu_s, o.pubsub.lines);
    std::printf(
        "    Redis CPU per line, as fast as it goes: the log %.2f us (%lld "
        "lines in %.1f s, %.2f s of CPU); pub/sub %.2f us (%lld lines, %.2f "
        "s of CPU)\n",
        log, static_cast<long long>(fast.sent), fast.seconds,
        o.two.redis_fast_s, pubsub, static_cast<long long>(o.pubsub.lines),
        o.pubsub.redis_cpu_s);
    // Without a pub/sub figure the ratio is 0, and the check on `pubsub` keeps that 0 from passing
    // as met. 6 us against 4 us is 1.50x, met.
    const double ratio = pubsub > 0 ? log / pubsub : 0;
    std::printf(
        "    %-4s Redis CPU per line with the log <= 2x pub/sub's: %.2fx\n",
        Met(pubsub > 0 && ratio <= 2), ratio);
    // The floor of 1.0 avoids dividing by zero when one node delivered nothing.
    const double rates = fast.rate() / std::max(o.one.fast.rate(), 1.0);
    std::printf(
        "    %-4s two nodes' deliveries/s >= half of one node's: %.0f "
        "against %.0f, %.2fx\n",
        Met(rates >= 0.5), fast.rate(), o.one.fast.rate(), rates);
    // Both medians need samples. They are kept in nanoseconds, hence the 1e6: 4.2 ms against 3.5
    // ms is +0.70 ms, within the goal.
    if (paced.same_node.count() > 0 && o.one.paced.same_node.count() > 0) {
      const double own = paced.same_node.Percentile(0.5) / 1e6;
      const double alone = o.one.paced.same_node.Percentile(0.5) / 1e6;
      std::printf(
          "    %-4s a node's own users' lines, median, <= one node alone + 1 "
          "ms, paced: %.2f ms against %.2f ms (%+.2f ms)\n",
          Met(own <= alone + 1), own, alone, own - alone);
    } else {
      std::printf("    MISS a node's own users' lines: none measured\n");
    }
  }
}
