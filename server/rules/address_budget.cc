#include "server/rules/address_budget.h"

#include <algorithm>
#include <iterator>

bool AddressBudget::Take(std::string_view key, Clock::time_point now) {
  if (burst_ <= 0) return true;
  // Sweeping when the books have doubled keeps them in proportion to the
  // addresses busy lately, at a constant cost per call on average.
  if (full_at_.size() > 2 * swept_size_ + 64) Sweep(now);
  auto it = full_at_.find(key);
  Clock::time_point full =
      it == full_at_.end() ? now : std::max(it->second, now);
  // Each use moves the time the budget is full again one refill later;
  // a burst's worth ahead of now, it is spent.
  if (full + refill_ - now > refill_ * burst_) return false;
  if (it == full_at_.end()) {
    full_at_.emplace(std::string(key), full + refill_);
  } else {
    it->second = full + refill_;
  }
  return true;
}

void AddressBudget::Sweep(Clock::time_point now) {
  for (auto it = full_at_.begin(); it != full_at_.end();) {
    it = it->second <= now ? full_at_.erase(it) : std::next(it);
  }
  swept_size_ = full_at_.size();
}
