#include "server/rules/roster.h"

#include "server/rules/names.h"

void Roster::Add(UserId id, const std::string& name) {
  names_[id] = name;
  ids_[NameKey(name)] = id;
}

std::string Roster::Remove(UserId id) {
  auto it = names_.find(id);
  if (it == names_.end()) return "";
  std::string name = std::move(it->second);
  names_.erase(it);
  ids_.erase(NameKey(name));
  return name;
}

std::string Roster::Rename(UserId id, const std::string& name) {
  auto it = names_.find(id);
  if (it == names_.end()) return "";
  std::string old = std::move(it->second);
  ids_.erase(NameKey(old));
  it->second = name;
  ids_[NameKey(name)] = id;
  return old;
}

const std::string& Roster::NameOf(UserId id) const {
  static const std::string kNone;
  auto it = names_.find(id);
  return it == names_.end() ? kNone : it->second;
}

UserId Roster::IdOf(std::string_view name) const {
  auto it = ids_.find(NameKey(name));
  return it == ids_.end() ? 0 : it->second;
}

std::vector<std::string> Roster::Names() const {
  std::vector<std::string> names;
  names.reserve(names_.size());
  for (const auto& [id, name] : names_) names.push_back(name);
  return names;
}

void Roster::Broadcast(std::string line, UserId except,
                       std::vector<Outgoing>* out) const {
  Message message = MakeMessage(std::move(line));
  for (const auto& [id, name] : names_) {
    if (id != except) out->emplace_back(id, message);
  }
}
