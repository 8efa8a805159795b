#ifndef CHAT_SERVER_CLUSTER_OUTBOX_H_
#define CHAT_SERVER_CLUSTER_OUTBOX_H_

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "server/rules/outgoing.h"

/// The lines this node's users sent to the rest of the room, from the
/// moment they are said until some time after the room's log brings
/// them back, which is when the users here hear them too. While Redis is
/// out of reach they wait, bounded in number and in time; past the
/// bound they are given up: the users here hear them then, their
/// senders are told that the others did not. Lines not back yet, and
/// those back lately, are sent again after every reconnection: a new
/// primary may lack them, and Redis drops what it holds already (each
/// line keeps its number). Pure: the time comes in.
class Outbox {
 public:
  using Clock = std::chrono::steady_clock;
  using ms = std::chrono::milliseconds;

  struct Limits {
    size_t waiting = 1000;  ///< most lines waiting while out of reach
    ms wait{10000};         ///< how long one may wait
    size_t kept = 10000;    ///< most lines not back yet, and in all
    ms keep{5000};          ///< how long, with the link up, a line back is kept
  };

  /// A line from a local user: public when `to` is empty.
  struct Line {
    UserId user = 0;
    std::string from;
    std::string to;
    std::string text;
    bool operator==(const Line&) const = default;
  };

  /// Numbers a line and writes the message that carries it.
  using Seal = std::function<std::string(const Line&, uint64_t* seq)>;

  explicit Outbox(Limits limits);

  /// A line said while the link is up, sent at once as `message`,
  /// numbered `seq`; false when too many are on their way already.
  bool Sent(Line line, uint64_t seq, std::string message);
  /// A line said while Redis is out of reach: it waits to be sent. False
  /// when too many wait already.
  bool Wait(Line line, Clock::time_point now);

  /// The link is lost: the lines on their way, not back yet, wait from
  /// `now` to be sent again.
  void Lost(Clock::time_point now);
  /// The link stands again: every message to send, in order, the lines
  /// said meanwhile numbered by `seal` now.
  std::vector<std::string> Resend(Clock::time_point now, const Seal& seal);
  /// Our message `seq` came back from the log: the lines up to it, in
  /// order, that were not back yet.
  std::vector<Line> Back(uint64_t seq, Clock::time_point now);
  /// The lines given up after waiting too long, in order; forgets lines
  /// back long enough ago while the link is `up`.
  std::vector<Line> Expire(Clock::time_point now, bool up);
  /// When a waiting line reaches its bound, if one waits.
  std::optional<Clock::time_point> NextExpiry() const;

 private:
  enum class State { kWaiting, kSent, kBack };
  struct Held {
    Line line;
    State state = State::kWaiting;
    uint64_t seq = 0;           // 0: not numbered yet
    std::string message;        // once numbered
    Clock::time_point until{};  // waiting: the bound; back: kept till
  };
  void Push(Held held);

  Limits limits_;
  // In the order said: lines back, then those sent, or waiting, whose
  // bounds come in this order too.
  std::deque<Held> lines_;
  size_t waiting_ = 0;
  size_t unseen_ = 0;  // waiting or sent
};

#endif  // CHAT_SERVER_CLUSTER_OUTBOX_H_
