#ifndef CHAT_SERVER_METRICS_METRICS_H_
#define CHAT_SERVER_METRICS_METRICS_H_

#include <prometheus/counter.h>
#include <prometheus/gauge.h>
#include <prometheus/histogram.h>
#include <prometheus/registry.h>

#include <array>
#include <cstddef>
#include <memory>
#include <string>

#include "server/control/control_answer.h"

/// The server's figures: what /metrics serves in Prometheus's text format
/// and the `stats` command lists. Named as Prometheus asks: the `chat_`
/// prefix, `_total` on counters, seconds and bytes; no label ever holds a
/// name or an address, only one of the fixed reasons below. Every
/// counter of a reason exists from the start, at 0, so that a rate over
/// it is defined before the first event. Updating is lock-free; reading
/// takes the registry's lock.
class Metrics {
 public:
  /// Why a newcomer was turned away before joining.
  enum class Refusal { kServerFull, kTooManyFromAddress, kBanned, kCount };
  /// Why a connection ended.
  enum class End {
    kClosedByPeer,
    kSocketError,
    kSoftOutputLimit,
    kHardOutputLimit,
    kLineTimeout,
    kHandshakeTimeout,
    kHandshakeFailed,
    kKicked,
    kBanned,
    kTlsOnPlainPort,
    kPlainOnTlsPort,
    kServerStopping,
    kCount
  };
  /// The label value of a reason: "server_full", "soft_output_limit"...
  static const char* LabelOf(Refusal reason);
  static const char* LabelOf(End reason);

  /// `cluster`: the server shares its room through Redis, and has the
  /// Redis link's figures and the node-to-node line time.
  explicit Metrics(bool cluster);

  void SetConnections(size_t now) { connections_.Set(double(now)); }
  void SetUsers(size_t now) { users_.Set(double(now)); }
  void ConnectionAccepted() { accepted_.Increment(); }
  void ConnectionRefused(Refusal reason) {
    refused_[size_t(reason)]->Increment();
  }
  void ConnectionEnded(End reason) { ended_[size_t(reason)]->Increment(); }
  void LineReceived() { lines_.Increment(); }
  /// Lines handed to connections, one per recipient.
  void Delivered(size_t lines) { deliveries_.Increment(double(lines)); }
  void BytesSent(size_t bytes) { bytes_sent_.Increment(double(bytes)); }
  /// A line that flood control kept waiting.
  void LineHeldBack() { held_back_.Increment(); }
  void TlsHandshake(bool done) {
    (done ? handshakes_done_ : handshakes_failed_)->Increment();
  }
  /// Cluster only (ignored otherwise): the link to Redis.
  void SetRedisUp(bool up);
  void RedisReconnected();
  /// Cluster only: a line from another node took `seconds` to arrive.
  void NodeLineTime(double seconds);

  /// The text format 0.0.4, as /metrics serves it.
  std::string Render() const;
  /// The `stats` command's answer: one "stat" row per figure, its name
  /// (with its label) and value; a histogram as its _count and _sum.
  ControlAnswer Stats() const;

 private:
  // Families and series live in the registry; these point into it.
  std::shared_ptr<prometheus::Registry> registry_;
  prometheus::Gauge& connections_;
  prometheus::Gauge& users_;
  prometheus::Counter& accepted_;
  std::array<prometheus::Counter*, size_t(Refusal::kCount)> refused_{};
  std::array<prometheus::Counter*, size_t(End::kCount)> ended_{};
  prometheus::Counter& lines_;
  prometheus::Counter& deliveries_;
  prometheus::Counter& bytes_sent_;
  prometheus::Counter& held_back_;
  prometheus::Counter* handshakes_done_ = nullptr;
  prometheus::Counter* handshakes_failed_ = nullptr;
  prometheus::Gauge* redis_up_ = nullptr;
  prometheus::Counter* redis_reconnections_ = nullptr;
  prometheus::Histogram* node_line_time_ = nullptr;
};

#endif  // CHAT_SERVER_METRICS_METRICS_H_
