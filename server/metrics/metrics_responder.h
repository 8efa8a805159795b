#ifndef CHAT_SERVER_METRICS_METRICS_RESPONDER_H_
#define CHAT_SERVER_METRICS_METRICS_RESPONDER_H_

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/unique_fd.h"
#include "server/control/exchange_set.h"

/// Serves /metrics on a listening TCP socket, driven by the server's loop
/// like the control socket: a scrape is one small request and one answer
/// rendered at once, so the loop's thread serves it in microseconds and
/// the figures need no lock against it. Requests are bounded in size,
/// connections in number and time.
///
/// The loop watches listen_fd() and calls Accept(); watches each id's
/// fd(id) for PollEvents(id) and calls OnReady(); calls Expire() at
/// NextDeadline().
class MetricsResponder {
 public:
  using Clock = ExchangeSet::Clock;
  using Id = ExchangeSet::Id;

  static constexpr size_t kMaxRequest = 8192;
  static constexpr size_t kMaxOpen = 8;
  /// Prometheus gives up on a scrape after 10 s by default.
  static constexpr std::chrono::seconds kDeadline{10};

  /// `listener`: a non-blocking listening TCP socket (Listen()).
  /// `render`: the text to serve, made anew for each scrape.
  MetricsResponder(UniqueFd listener, std::function<std::string()> render);

  int listen_fd() const { return listener_.get(); }
  /// Accepts every connection waiting; returns the ids of those taken in.
  /// One past kMaxOpen is answered 503 and closed.
  std::vector<Id> Accept(Clock::time_point now);
  int fd(Id id) const { return exchanges_.fd(id); }
  short PollEvents(Id id) const { return exchanges_.PollEvents(id); }
  /// Reads the request or writes the answer; true when the connection is
  /// gone (forget the id).
  bool OnReady(Id id);
  /// Closes the connections past their deadline; returns their ids.
  std::vector<Id> Expire(Clock::time_point now);
  std::optional<Clock::time_point> NextDeadline() const {
    return exchanges_.NextDeadline();
  }

 private:
  UniqueFd listener_;
  std::function<std::string()> render_;
  ExchangeSet exchanges_;
};

#endif  // CHAT_SERVER_METRICS_METRICS_RESPONDER_H_
