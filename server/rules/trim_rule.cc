#include "server/rules/trim_rule.h"

#include <algorithm>

bool TrimRule::After(size_t connections, Clock::time_point now) {
  if (connections != last_) {
    // Every arrival and departure counts: a crowd that came and went
    // between two trims left as much behind as one that stayed.
    moved_ += connections > last_ ? connections - last_ : last_ - connections;
    last_ = connections;
    changed_at_ = now;
  }
  // Connections renewed as fast as they close keep the count put and
  // leave as much behind.
  if (std::max(moved_, closed_) < limits_.min_change) return false;
  if (!moved_at_) moved_at_ = now;
  if (now - changed_at_ < limits_.settle && now - *moved_at_ < limits_.most) {
    return false;
  }
  moved_ = 0;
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
