#include "server/rules/flood_budget.h"

#include <algorithm>

FloodBudget::FloodBudget(int64_t burst, int64_t rate, Clock::time_point now)
    : burst_(std::max<int64_t>(burst, 1) * kUnit),
      rate_(std::max<int64_t>(rate, 0)),
      tokens_(burst_),
      last_(now) {}

void FloodBudget::Refill(Clock::time_point now) {
  if (now <= last_) return;
  auto elapsed =
      std::chrono::duration_cast<std::chrono::microseconds>(now - last_);
  // Refilling a full bucket from deep debt takes at most a few hours at
  // the lowest rate, so the product stays far from overflowing; the cap
  // keeps it so.
  int64_t us = std::min<int64_t>(elapsed.count(), int64_t{1} << 40);
  tokens_ = std::min(burst_, tokens_ + us * rate_);
  last_ = now;
}

bool FloodBudget::Allows(Clock::time_point now) {
  if (rate_ == 0) return true;
  Refill(now);
  return tokens_ >= kUnit;
}

void FloodBudget::Spend(int64_t lines) {
  if (rate_ == 0) return;
  tokens_ -= lines * kUnit;
}

FloodBudget::Clock::time_point FloodBudget::ReadyAt() const {
  if (rate_ == 0 || tokens_ >= kUnit) return last_;
  int64_t missing = kUnit - tokens_;
  return last_ + std::chrono::microseconds((missing + rate_ - 1) / rate_);
}

int64_t RequestCost(const Request& request, size_t listed) {
  size_t extra = request.text.size() / 1024;
  if (request.kind == Request::kWho) extra = listed / 100;
  return 1 + static_cast<int64_t>(extra);
}
