#ifndef CHAT_SERVER_RULES_OUTPUT_LIMIT_H_
#define CHAT_SERVER_RULES_OUTPUT_LIMIT_H_

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

/// When the output waiting for a connection says its peer is stuck: at
/// once above the hard limit, or above the soft limit for a whole
/// `soft_time` without once falling below it. A reader that is merely
/// slow stays under both; one that has stopped reading does not. Pure:
/// the sizes and the time come in.
class OutputLimit {
 public:
  using Clock = std::chrono::steady_clock;

  struct Limits {
    size_t hard = 1 << 20;
    size_t soft = 256 << 10;
    Clock::duration soft_time = std::chrono::seconds(30);
  };
  enum Verdict { kOk, kHard, kSoft };

  explicit OutputLimit(const Limits& limits) : limits_(limits) {}

  /// `waiting` bytes are queued at `now`; call whenever that changes and
  /// when Deadline() comes.
  Verdict Check(size_t waiting, Clock::time_point now);
  /// When the soft limit runs out unless the output falls below it.
  std::optional<Clock::time_point> Deadline() const;
  /// The limit a verdict stands for, for the log.
  std::string Describe(Verdict verdict) const;

 private:
  Limits limits_;
  std::optional<Clock::time_point> over_since_;
};

#endif  // CHAT_SERVER_RULES_OUTPUT_LIMIT_H_
