#ifndef CHAT_SERVER_RULES_FLOOD_BUDGET_H_
#define CHAT_SERVER_RULES_FLOOD_BUDGET_H_

#include <chrono>
#include <cstddef>
#include <cstdint>

#include "server/rules/request.h"

/// One connection's budget of requests, a leaky bucket: up to `burst`
/// lines at once, refilled at `rate` lines a second. A costly request
/// may run the budget into debt; while less than one line is left, the
/// server neither reads from the connection nor handles its lines, so a
/// flooder is slowed (TCP pushes back on it) and loses nothing. Pure:
/// the time comes in.
class FloodBudget {
 public:
  using Clock = std::chrono::steady_clock;

  /// Full at `now`. A rate of 0 turns the budget off: everything goes.
  FloodBudget(int64_t burst, int64_t rate, Clock::time_point now);

  /// Whether another request may be handled at `now`.
  bool Allows(Clock::time_point now);
  /// Takes `lines` off the budget, into debt if need be.
  void Spend(int64_t lines);
  /// When Allows() turns true again, if it is false now.
  Clock::time_point ReadyAt() const;

 private:
  static constexpr int64_t kUnit = 1000000;  // a line, in millionths

  void Refill(Clock::time_point now);

  int64_t burst_;   // in kUnit
  int64_t rate_;    // lines a second
  int64_t tokens_;  // in kUnit; negative in debt
  Clock::time_point last_;
};

/// What a request costs, in lines, by what it makes the server do: one
/// line, one more per KiB of text that it sends on (a long line goes to
/// every reader, who must take it), and for a "who" one more per 100
/// users it lists, since its answer grows with the room.
int64_t RequestCost(const Request& request, size_t listed);

#endif  // CHAT_SERVER_RULES_FLOOD_BUDGET_H_
