#ifndef CHAT_BENCH_LOAD_ATTACK_PLAN_H_
#define CHAT_BENCH_LOAD_ATTACK_PLAN_H_

#include <chrono>
#include <cstdint>

/// Decides what the load harness's one attacker writes, given the clock
/// and how much of what it queued before its socket has not yet taken;
/// never touches a socket. Every line it writes is the shortest public
/// line there is, kLine.
///
/// Flood: lines as fast as the server takes them; the queue is topped up
/// to kQueue bytes whenever it falls below a quarter of that. Burst: kQueue
/// bytes of lines in one write every `every`, the first at `start`; a
/// burst falls due while the last one is still queued is skipped, so that
/// at most one is ever waiting.
class AttackPlan {
 public:
  using Clock = std::chrono::steady_clock;

  static constexpr char kLine[] = "a\n";
  static constexpr int64_t kLineBytes = 2;
  static constexpr int64_t kQueue = 64 * 1024;

  static AttackPlan Flood();
  static AttackPlan Burst(Clock::duration every, Clock::time_point start);

  /// Lines to queue at `now`, with `unsent` bytes still queued.
  int64_t Next(Clock::time_point now, int64_t unsent);

  /// When the next burst is due; time_point::max() for a flood (the
  /// socket, not the clock, asks for more).
  Clock::time_point Wake() const;

  /// Bursts queued and bursts skipped so far.
  int64_t bursts() const { return bursts_; }
  int64_t skipped() const { return skipped_; }

 private:
  AttackPlan() = default;

  bool burst_ = false;
  Clock::duration every_{};
  Clock::time_point start_{};
  int64_t next_ = 0;  // index of the next burst due
  int64_t bursts_ = 0;
  int64_t skipped_ = 0;
};

#endif  // CHAT_BENCH_LOAD_ATTACK_PLAN_H_
