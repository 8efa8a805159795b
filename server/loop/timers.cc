/*
 * Keeps each deadline in two tables, by owner and kind in at_ and by time in order_; every change
 * goes to both, so they always agree.
 */
#include "server/loop/timers.h"

void Timers::Set(UserId id, Kind kind, Clock::time_point at) {
  // Needed when moving a deadline: emplace() would keep the old time in at_.
  Clear(id, kind);
  at_.emplace(std::make_pair(id, kind), at);
  order_.emplace(at, id, kind);
}

void Timers::Clear(UserId id, Kind kind) {
  auto it = at_.find({id, kind});
  if (it == at_.end()) return;
  order_.erase({it->second, id, kind});
  at_.erase(it);
}

void Timers::ClearAll(UserId id) {
  for (Kind kind :
       {kBudget, kSoftLimit, kLine, kClose, kHandshake, kFirstBytes}) {
    Clear(id, kind);
  }
}

std::optional<Timers::Clock::time_point> Timers::Next() const {
  if (order_.empty()) return std::nullopt;
  return std::get<0>(*order_.begin());
}

std::vector<std::pair<UserId, Timers::Kind>> Timers::TakeDue(
    Clock::time_point now) {
  std::vector<std::pair<UserId, Kind>> due;
  // A deadline equal to `now` counts as come.
  while (!order_.empty() && std::get<0>(*order_.begin()) <= now) {
    auto [at, id, kind] = *order_.begin();
    order_.erase(order_.begin());
    at_.erase({id, kind});
    due.emplace_back(id, kind);
  }
  return due;
}
