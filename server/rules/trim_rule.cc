/*
 * Decides when a trim is due: After() weighs the drift of the count against the closings that
 * Closed() gathers, and restarts both once it returns true; Next() gives the deadline.
 */
#include "server/rules/trim_rule.h"

#include <algorithm>

bool TrimRule::After(size_t connections, Clock::time_point now) {
  if (connections != last_) {
    last_ = connections;
    changed_at_ = now;
  }
  // With the count steady at 1000, 256 closings still reach the default min_change.
  const size_t moved = std::max(
      connections > base_ ? connections - base_ : base_ - connections, closed_);
  if (moved < limits_.min_change) {
    moved_at_.reset();
    return false;
  }
  if (!moved_at_) moved_at_ = now;
  if (now - changed_at_ < limits_.settle && now - *moved_at_ < limits_.most) {
    return false;
  }
  base_ = connections;
  closed_ = 0;
  moved_at_.reset();
  return true;
}

void TrimRule::Closed(Clock::time_point now) {
  ++closed_;
  changed_at_ = now;
}

std::optional<TrimRule::Clock::time_point> TrimRule::Next() const {
  if (!moved_at_) return std::nullopt;
  return std::min(changed_at_ + limits_.settle, *moved_at_ + limits_.most);
}
