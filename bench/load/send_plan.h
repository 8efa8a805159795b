#ifndef CHAT_BENCH_LOAD_SEND_PLAN_H_
#define CHAT_BENCH_LOAD_SEND_PLAN_H_

#include <chrono>
#include <cstdint>
#include <vector>

/// Decides when the load harness's senders send their next probe, given
/// the clock and the deliveries so far; never touches a socket.
///
/// Windowed: as fast as the server delivers. Each sender keeps at most
/// `window` probes' worth of deliveries outstanding, so that the queues
/// in the server stay short and a fast sender cannot get a receiver cut
/// off for falling behind. Paced: a fixed total rate, round robin over
/// the senders, each probe stamped with the time it was due, so that a
/// late harness shows up as latency instead of hiding it.
class SendPlan {
 public:
  using Clock = std::chrono::steady_clock;

  struct Send {
    int sender = 0;
    Clock::time_point due;  ///< the time to stamp into the probe
    bool operator==(const Send&) const = default;
  };

  /// Windowed; `fanout` is how many deliveries one probe makes.
  static SendPlan Windowed(int senders, int64_t fanout, int64_t window);

  /// Paced at `per_second` probes in all, the first one due at `start`.
  static SendPlan Paced(int senders, double per_second,
                        Clock::time_point start);

  /// Appends the sends due at `now`, and counts them as sent.
  void Next(Clock::time_point now, std::vector<Send>* out);

  /// `count` more deliveries of `sender`'s probes have arrived.
  void Delivered(int sender, int64_t count);

  /// When the next paced send is due; time_point::max() when windowed
  /// (deliveries, not the clock, open the window).
  Clock::time_point Wake() const;

  /// Probes handed out so far, all senders.
  int64_t sent() const { return total_sent_; }

 private:
  SendPlan() = default;
  Clock::time_point DueAt(int64_t index) const;

  bool paced_ = false;
  int senders_ = 0;
  // Windowed.
  int64_t fanout_ = 0;
  int64_t window_ = 0;
  std::vector<int64_t> sent_;
  std::vector<int64_t> delivered_;
  // Paced.
  double per_second_ = 0;
  Clock::time_point start_{};
  int64_t total_sent_ = 0;
};

#endif  // CHAT_BENCH_LOAD_SEND_PLAN_H_
