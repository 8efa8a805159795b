#ifndef CHAT_SERVER_RULES_ADDRESS_BUDGET_H_
#define CHAT_SERVER_RULES_ADDRESS_BUDGET_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>

/// A budget per address of something it may do now and then: `burst`
/// at once, one more every `refill` (GCRA, the leaky bucket as nginx's
/// limit_req keeps it). Each address costs one time, not a queue of
/// them, and is forgotten once its budget is full again, so the books
/// hold only the addresses busy lately. Pure: the time comes in.
class AddressBudget {
 public:
  using Clock = std::chrono::steady_clock;

  /// A burst of 0 or less: no limit, nothing kept.
  AddressBudget(int64_t burst, Clock::duration refill)
      : burst_(burst), refill_(refill) {}

  /// Takes one from the budget of `key` at `now`; false, taking
  /// nothing, when it is spent.
  bool Take(std::string_view key, Clock::time_point now);
  /// How many addresses the books hold.
  size_t size() const { return full_at_.size(); }

 private:
  /// Forgets the addresses whose budget is full again at `now`.
  void Sweep(Clock::time_point now);

  int64_t burst_;
  Clock::duration refill_;
  /// Per address, when its budget is full again.
  std::map<std::string, Clock::time_point, std::less<>> full_at_;
  size_t swept_size_ = 0;
};

#endif  // CHAT_SERVER_RULES_ADDRESS_BUDGET_H_
