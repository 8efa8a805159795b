/*
 * Builds the server's figures in one Prometheus registry and reads them back in two forms. The
 * constructor registers the series and keeps references or pointers to them, through which the
 * update methods then write without looking anything up by name. Render and Stats each collect
 * from that same registry, so the scrape text and the operator's list draw on the same figures.
 * The enum value of a reason is also its index into the counter arrays, and LabelOf turns it into
 * the label.
 */
#include "server/metrics/metrics.h"

#include <prometheus/text_serializer.h>

#include <cmath>
#include <cstdio>
#include <sstream>

namespace {

using prometheus::BuildCounter;
using prometheus::BuildGauge;
using prometheus::Registry;

// Add({}) makes the family's single series, without labels. The registry owns it, so the reference
// returned is good only as long as the registry lives.
prometheus::Gauge& Gauge(Registry& r, const char* name, const char* help) {
  return BuildGauge().Name(name).Help(help).Register(r).Add({});
}

prometheus::Counter& Counter(Registry& r, const char* name, const char* help) {
  return BuildCounter().Name(name).Help(help).Register(r).Add({});
}

// A sample's value as the text format writes it, for `stats`.
std::string Number(double value) {
  // printf would write "inf", while the text format spells infinities "+Inf" and "-Inf".
  if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
  char buffer[32];
  // Seventeen significant digits bring any double back exactly; whole counts stay short, so 3
  // gives "3", but 0.1 gives "0.10000000000000001". The longest finite result has 24 characters,
  // which fits the buffer with its end mark.
  std::snprintf(buffer, sizeof buffer, "%.17g", value);
  return buffer;
}

// The suffix goes before the labels, as in the text format: a refusal counter comes out as
// chat_connections_refused_total{reason="banned"}. Label values are not escaped, which holds
// because they are fixed words without quotes or backslashes.
std::string SeriesName(const std::string& family,
                       const prometheus::ClientMetric& metric,
                       const char* suffix = "") {
  std::string name = family + suffix;
  if (metric.label.empty()) return name;
  name += '{';
  for (size_t i = 0; i < metric.label.size(); ++i) {
    if (i) name += ',';
    name += metric.label[i].name + "=\"" + metric.label[i].value + "\"";
  }
  return name + '}';
}

// Line times within a data centre are milliseconds; a second or more is
// a link in trouble.
const prometheus::Histogram::BucketBoundaries kLineTimeBuckets = {
    0.0005, 0.001, 0.0025, 0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1, 2.5};

}  // namespace

const char* Metrics::LabelOf(Refusal reason) {
  // There is no default case, so a compiler that warns about unhandled enumerators points out a
  // reason added without a label. kCount is the array size, not a reason, and gets the empty
  // string.
  switch (reason) {
    case Refusal::kServerFull:
      return "server_full";
    case Refusal::kTooManyFromAddress:
      return "too_many_from_address";
    case Refusal::kBanned:
      return "banned";
    case Refusal::kCount:
      break;
  }
  return "";
}

const char* Metrics::LabelOf(End reason) {
  switch (reason) {
    case End::kClosedByPeer:
      return "closed_by_peer";
    case End::kSocketError:
      return "socket_error";
    case End::kSoftOutputLimit:
      return "soft_output_limit";
    case End::kHardOutputLimit:
      return "hard_output_limit";
    case End::kLineTimeout:
      return "line_timeout";
    case End::kHandshakeTimeout:
      return "handshake_timeout";
    case End::kHandshakeFailed:
      return "handshake_failed";
    case End::kKicked:
      return "kicked";
    case End::kBanned:
      return "banned";
    case End::kTlsOnPlainPort:
      return "tls_on_plain_port";
    case End::kPlainOnTlsPort:
      return "plain_on_tls_port";
    case End::kServerStopping:
      return "server_stopping";
    case End::kCount:
      break;
  }
  return "";
}

// Members are initialised in the order the class declares them. registry_ must stay declared
// first, since the initialisers after it dereference it.
Metrics::Metrics(bool cluster)
    : registry_(std::make_shared<Registry>()),
      connections_(Gauge(*registry_, "chat_connections",
                         "Connections open on this server now.")),
      users_(Gauge(*registry_, "chat_users",
                   "Users in the room on this server now.")),
      accepted_(Counter(*registry_, "chat_connections_accepted_total",
                        "Connections let in.")),
      lines_(Counter(*registry_, "chat_lines_received_total",
                     "Request lines received from users.")),
      deliveries_(Counter(*registry_, "chat_deliveries_total",
                          "Lines handed to a connection, one per "
                          "recipient.")),
      bytes_sent_(
          Counter(*registry_, "chat_sent_bytes_total", "Bytes sent to users.")),
      held_back_(Counter(*registry_, "chat_lines_held_back_total",
                         "Lines that flood control kept waiting.")) {
  auto& refused = BuildCounter()
                      .Name("chat_connections_refused_total")
                      .Help("Newcomers turned away, by reason.")
                      .Register(*registry_);
  // Slot i belongs to the reason with value i, which is how ConnectionRefused finds it: kBanned is
  // 2 and uses refused_[2]. A reason added before kCount widens the array and is registered here
  // without further change. Its label must be its own, because adding the same labels twice yields
  // the same counter.
  for (size_t i = 0; i < refused_.size(); ++i) {
    refused_[i] = &refused.Add({{"reason", LabelOf(Refusal(i))}});
  }
  auto& ended = BuildCounter()
                    .Name("chat_connections_closed_total")
                    .Help("Connections that ended, by reason.")
                    .Register(*registry_);
  for (size_t i = 0; i < ended_.size(); ++i) {
    ended_[i] = &ended.Add({{"reason", LabelOf(End(i))}});
  }
  auto& handshakes = BuildCounter()
                         .Name("chat_tls_handshakes_total")
                         .Help("TLS handshakes ended, by result.")
                         .Register(*registry_);
  // Set with or without a cluster, so TlsHandshake can use either pointer without a null test.
  handshakes_done_ = &handshakes.Add({{"result", "done"}});
  handshakes_failed_ = &handshakes.Add({{"result", "failed"}});
  // Outside a cluster these pointers stay null and the series are absent from both outputs,
  // instead of showing a misleading 0 for a link that does not exist.
  if (cluster) {
    redis_up_ = &Gauge(*registry_, "chat_redis_up",
                       "1 while the link to Redis works, else 0.");
    redis_reconnections_ =
        &Counter(*registry_, "chat_redis_reconnections_total",
                 "Times the link to Redis was made again after a loss.");
    // Bucket bounds must be in ascending order. In the text served, a line of 0.003 s counts in
    // the bucket up to 0.005 and in each larger one; one of 3 s counts only in +Inf.
    node_line_time_ = &prometheus::BuildHistogram()
                           .Name("chat_node_line_seconds")
                           .Help(
                               "Time a line took from another node to "
                               "this one.")
                           .Register(*registry_)
                           .Add({}, kLineTimeBuckets);
  }
}

void Metrics::SetRedisUp(bool up) {
  // The null test makes the call a no-op outside a cluster, so callers need not know the mode.
  if (redis_up_) redis_up_->Set(up ? 1 : 0);
}

void Metrics::RedisReconnected() {
  if (redis_reconnections_) redis_reconnections_->Increment();
}

void Metrics::NodeLineTime(double seconds) {
  if (node_line_time_) node_line_time_->Observe(seconds);
}

std::string Metrics::Render() const {
  std::ostringstream out;
  prometheus::TextSerializer().Serialize(out, registry_->Collect());
  return out.str();
}

ControlAnswer Metrics::Stats() const {
  ControlAnswer answer;
  // Collect returns a snapshot, so updates made while the rows are built do not change them.
  for (const prometheus::MetricFamily& family : registry_->Collect()) {
    for (const prometheus::ClientMetric& metric : family.metric) {
      switch (family.type) {
        case prometheus::MetricType::Counter:
          answer.rows.push_back({"stat",
                                 {SeriesName(family.name, metric),
                                  Number(metric.counter.value)}});
          break;
        case prometheus::MetricType::Gauge:
          answer.rows.push_back(
              {"stat",
               {SeriesName(family.name, metric), Number(metric.gauge.value)}});
          break;
        case prometheus::MetricType::Histogram:
          // Buckets are left out; count and sum still give the mean. Four lines with a sum of 0.02
          // s took 5 ms each on average.
          answer.rows.push_back(
              {"stat",
               {SeriesName(family.name, metric, "_count"),
                std::to_string(metric.histogram.sample_count)}});
          answer.rows.push_back({"stat",
                                 {SeriesName(family.name, metric, "_sum"),
                                  Number(metric.histogram.sample_sum)}});
          break;
        default:
          break;
      }
    }
  }
  return answer;
}
