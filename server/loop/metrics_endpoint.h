#ifndef CHAT_SERVER_LOOP_METRICS_ENDPOINT_H_
#define CHAT_SERVER_LOOP_METRICS_ENDPOINT_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "base/status.h"
#include "server/loop/channel.h"
#include "server/metrics/metrics_responder.h"

class Poller;

/// /metrics served through the loop's Poller: the listening socket and
/// the scrapes in progress, each answered with what `render` gives.
class MetricsEndpoint {
 public:
  using Clock = MetricsResponder::Clock;

  /// Reads the -metrics "IP:PORT" ("[IPv6]:PORT"), or says what is wrong.
  static Status ParseAddress(const std::string& address, std::string* ip,
                             int64_t* port);

  MetricsEndpoint() = default;
  ~MetricsEndpoint();
  MetricsEndpoint(const MetricsEndpoint&) = delete;
  MetricsEndpoint& operator=(const MetricsEndpoint&) = delete;

  /// Serves on `address` (port 0: a free one, which the log names).
  Status Open(Poller* poller, const std::string& address,
              std::function<std::string()> render);

  std::optional<Clock::time_point> NextDeadline() const;
  /// Closes the scrapes past their deadline.
  void Expire(Clock::time_point now);

 private:
  void OnListener();
  void OnScrape(MetricsResponder::Id id);

  Poller* poller_ = nullptr;
  std::unique_ptr<MetricsResponder> responder_;
  Channel listener_;
  // After the responder: each watch ends before its scrape goes.
  std::map<MetricsResponder::Id, Channel> scrapes_;
};

#endif  // CHAT_SERVER_LOOP_METRICS_ENDPOINT_H_
