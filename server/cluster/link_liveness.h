#ifndef CHAT_SERVER_CLUSTER_LINK_LIVENESS_H_
#define CHAT_SERVER_CLUSTER_LINK_LIVENESS_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "server/cluster/cluster_timing.h"

/// Whether a node's link to Redis stands, and when to try again: the
/// connection's state, our own heartbeat as the proof that the channel
/// works, and capped exponential back-off with jitter between attempts.
/// Pure: the time and the outcomes come in, decisions go out.
class LinkLiveness {
 public:
  using Clock = std::chrono::steady_clock;

  /// What the time asks for.
  struct Due {
    enum What { kNothing, kConnect, kDrop } what = kNothing;
    std::string why;  ///< kDrop: the reason, for the log
  };

  /// `random(n)` is a number in [0, n), for the jitter.
  LinkLiveness(ClusterTiming timing, std::function<uint64_t(uint64_t)> random);

  bool up() const { return state_ == State::kUp; }
  bool down() const { return state_ == State::kDown; }

  /// A connection attempt begins.
  void Connecting(Clock::time_point now);
  /// The link stands: returns the line to log.
  std::string Up(Clock::time_point now);
  /// The link failed for `why`: false when it was down already. `*log`
  /// gets a line for the first failure of an outage, "" after that, but
  /// for every failure when `every_time`.
  bool Down(Clock::time_point now, const std::string& why, std::string* log,
            bool every_time = false);
  /// Our own heartbeat came back through Redis.
  void OwnHeartbeat(Clock::time_point now) { own_seen_ = now; }
  Clock::time_point own_seen() const { return own_seen_; }

  /// A reconnect when its time has come; a drop when an attempt or our
  /// heartbeat has taken longer than the silence allows.
  Due Check(Clock::time_point now) const;
  /// When Check() may next ask for something.
  Clock::time_point NextCheck() const;

 private:
  enum class State { kDown, kConnecting, kUp };

  ClusterTiming timing_;
  std::function<uint64_t(uint64_t)> random_;
  State state_ = State::kDown;
  Clock::time_point attempt_at_{};  // down: the next; else: the last begun
  ClusterTiming::ms backoff_{0};
  bool outage_logged_ = false;
  Clock::time_point own_seen_{};
};

#endif  // CHAT_SERVER_CLUSTER_LINK_LIVENESS_H_
