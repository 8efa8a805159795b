#ifndef CHAT_CLIENT_RECONNECT_PLAN_H_
#define CHAT_CLIENT_RECONNECT_PLAN_H_

#include <chrono>

/// When to connect again after the connection to the server has ended:
/// about 1 s after the end, then twice as long after each failed try, up
/// to 30 s, each delay moved by a random ±20 % so that clients dropped
/// together do not all come back at once; back to 1 s once a connection
/// has stood for 30 s. Kept apart from sockets and clocks: the caller
/// says what happened and when, and gets the time of the next try.
class ReconnectPlan {
 public:
  using Clock = std::chrono::steady_clock;

  static constexpr std::chrono::milliseconds kFirstDelay{1000};
  static constexpr std::chrono::milliseconds kLongestDelay{30000};
  /// How far a delay is moved either way, in percent.
  static constexpr int kJitterPercent = 20;
  /// How long a connection must stand for the delays to start afresh.
  static constexpr std::chrono::milliseconds kStable{30000};

  /// A connection stands from `now` on.
  void Connected(Clock::time_point now) { connected_at_ = now; }

  /// The connection ended at `now`: the time of the first try.
  Clock::time_point Lost(Clock::time_point now, double jitter);

  /// The try begun at `now` failed: the time of the next one. `jitter`
  /// lies from -1 to 1 and moves the delay by up to kJitterPercent.
  Clock::time_point Failed(Clock::time_point now, double jitter);

  /// The delay the next try would wait, before jitter.
  std::chrono::milliseconds delay() const { return delay_; }

 private:
  Clock::time_point Next(Clock::time_point now, double jitter);

  std::chrono::milliseconds delay_ = kFirstDelay;
  Clock::time_point connected_at_{};
};

#endif  // CHAT_CLIENT_RECONNECT_PLAN_H_
