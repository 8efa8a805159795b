#include "server/rules/address_floods.h"

FloodBudget* AddressFloods::Join(std::string_view key, Clock::time_point now) {
  if (!on_) return nullptr;
  auto it = budgets_.find(key);
  if (it == budgets_.end()) {
    it = budgets_
             .emplace(std::string(key),
                      Shared{FloodBudget(burst_, rate_, now), 0})
             .first;
  }
  ++it->second.connections;
  return &it->second.budget;
}

void AddressFloods::Leave(std::string_view key) {
  auto it = budgets_.find(key);
  if (it == budgets_.end()) return;
  // Its debt goes with the last connection: coming back costs the
  // address a new connection, which admission counts.
  if (--it->second.connections == 0) budgets_.erase(it);
}
