#ifndef CHAT_SERVER_RULES_TRIM_RULE_H_
#define CHAT_SERVER_RULES_TRIM_RULE_H_

#include <chrono>
#include <cstddef>
#include <optional>

/// When to hand memory back to the system after many connections came or
/// went: the allocator keeps what they freed, scattered between what
/// lives on, so a storm of joins (TLS handshakes above all) or a mass
/// leave would leave the server as large as at its peak, and so would a
/// flood of connections renewed as fast as they are closed, at a steady
/// count. Once the count of connections has moved by `min_change` since
/// the last trim, or as many have closed, it is time when nothing has
/// changed for `settle`, or at the latest `most` after the move, should
/// it never stay put. Pure: the count and the time come in.
class TrimRule {
 public:
  using Clock = std::chrono::steady_clock;

  struct Limits {
    // A few hundred TLS connections' state is megabytes; a trim costs
    // a walk of the allocator's free lists.
    size_t min_change = 256;
    Clock::duration settle = std::chrono::milliseconds(500);
    Clock::duration most = std::chrono::seconds(5);
  };

  explicit TrimRule(const Limits& limits) : limits_(limits) {}
  TrimRule() : TrimRule(Limits{}) {}

  /// After a round of the loop, with `connections` open at `now`: true
  /// when the memory is to be trimmed now (counted as done).
  bool After(size_t connections, Clock::time_point now);
  /// A connection has closed at `now`.
  void Closed(Clock::time_point now);
  /// When After() is due again even if nothing happens meanwhile.
  std::optional<Clock::time_point> Next() const;

 private:
  Limits limits_;
  size_t base_ = 0;    // the count at the last trim
  size_t last_ = 0;    // the count after the last round
  size_t closed_ = 0;  // since the last trim
  Clock::time_point changed_at_{};
  std::optional<Clock::time_point> moved_at_;  // past min_change since
};

#endif  // CHAT_SERVER_RULES_TRIM_RULE_H_
