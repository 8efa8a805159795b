#ifndef CHAT_SERVER_RULES_ADDRESS_FLOODS_H_
#define CHAT_SERVER_RULES_ADDRESS_FLOODS_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "server/rules/flood_budget.h"

/// The budgets of requests that all the connections from one address
/// (IPv6: one /64) share, beside each one's own: `share` ordinary
/// users' worth, so that twenty connections from one host send no more
/// than a few users do. A budget lives while a connection from its
/// address does. Pure: the time comes in.
class AddressFloods {
 public:
  using Clock = std::chrono::steady_clock;

  /// One connection's budget is `burst` lines at once and `rate` a
  /// second; an address's is `share` times that. A share or a rate of
  /// 0: none shared.
  AddressFloods(int64_t burst, int64_t rate, int64_t share)
      : burst_(burst * share),
        rate_(rate * share),
        on_(share > 0 && rate > 0) {}

  /// The budget of the address `key` (see Admission::KeyOf) for one
  /// more connection from it, full if it is the first; null when none
  /// is shared. It stays put until that connection calls Leave().
  FloodBudget* Join(std::string_view key, Clock::time_point now);
  /// A connection from `key` that Join() gave a budget has gone.
  void Leave(std::string_view key);
  /// How many addresses hold a budget.
  size_t size() const { return budgets_.size(); }

 private:
  struct Shared {
    FloodBudget budget;
    size_t connections;
  };
  int64_t burst_, rate_;
  bool on_;
  std::map<std::string, Shared, std::less<>> budgets_;
};

#endif  // CHAT_SERVER_RULES_ADDRESS_FLOODS_H_
