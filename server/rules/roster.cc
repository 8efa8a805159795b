#include "server/rules/roster.h"

#include <algorithm>

#include "server/rules/names.h"

void Roster::Index(UserId id, const std::string& name) {
  for (std::string& key : NameKeys(name)) ids_[std::move(key)] = id;
}

void Roster::Unindex(UserId id, const std::string& name) {
  for (const std::string& key : NameKeys(name)) {
    auto it = ids_.find(key);
    if (it != ids_.end() && it->second == id) ids_.erase(it);
  }
}

void Roster::Add(UserId id, const std::string& name) {
  auto [it, added] = names_.insert_or_assign(id, name);
  Index(id, name);
  if (!added) return;
  audience_.reset();
  if (std::next(it) == names_.end()) {
    order_.push_back(id);  // the usual case: the newest id
    return;
  }
  // An older id joining late (its TLS handshake took longer): packed
  // first, so that the ids left are in order with no gap.
  order_.clear();
  gaps_ = 0;
  for (const auto& entry : names_) order_.push_back(entry.first);
}

std::string Roster::Remove(UserId id) {
  auto it = names_.find(id);
  if (it == names_.end()) return "";
  std::string name = std::move(it->second);
  names_.erase(it);
  Unindex(id, name);
  audience_.reset();
  // A gap keeps its id under the mark, so the order holds for a search.
  auto pos = std::lower_bound(
      order_.begin(), order_.end(), id,
      [](UserId a, UserId b) { return (a & ~kGone) < b; });
  if (pos != order_.end() && *pos == id) {
    *pos |= kGone;
    ++gaps_;
  }
  if (gaps_ > order_.size() / 2) {
    order_.erase(std::remove_if(order_.begin(), order_.end(),
                                [](UserId v) { return (v & kGone) != 0; }),
                 order_.end());
    gaps_ = 0;
    // After a mass leave the memory goes back, not kept at its peak.
    if (order_.capacity() > 2 * order_.size() + 1024) order_.shrink_to_fit();
  }
  return name;
}

std::string Roster::Rename(UserId id, const std::string& name) {
  auto it = names_.find(id);
  if (it == names_.end()) return "";
  std::string old = std::move(it->second);
  Unindex(id, old);
  it->second = name;
  Index(id, name);
  return old;
}

const std::string& Roster::NameOf(UserId id) const {
  static const std::string kNone;
  auto it = names_.find(id);
  return it == names_.end() ? kNone : it->second;
}

UserId Roster::IdOf(std::string_view name) const {
  for (const std::string& key : NameKeys(name)) {
    if (auto it = ids_.find(key); it != ids_.end()) return it->second;
  }
  return 0;
}

std::vector<std::string> Roster::Names() const {
  std::vector<std::string> names;
  names.reserve(names_.size());
  for (const auto& [id, name] : names_) names.push_back(name);
  return names;
}

void Roster::Broadcast(std::string line, UserId except,
                       std::vector<Outgoing>* out) const {
  if (names_.empty() || (names_.size() == 1 && names_.count(except))) return;
  if (!audience_) {
    auto ids = std::make_shared<std::vector<UserId>>();
    ids->reserve(names_.size());
    for (UserId id : order_) {
      if ((id & kGone) == 0) ids->push_back(id);
    }
    audience_ = std::move(ids);
  }
  out->emplace_back(audience_, except, MakeMessage(std::move(line)));
}
