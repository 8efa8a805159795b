/*
 * Keeps each known peer's set of user names and, beside it, an index from name keys to the peer
 * that holds the name. A peer enters through See(); Apply() then takes single numbered changes and
 * Replace() a whole list. Both go through AddName() and RemoveName(), which keep set and index in
 * step, and append what changed to the caller's list. Changes for a token not added by See() are
 * dropped.
 */
#include "server/cluster/peer_table.h"

#include <algorithm>

#include "server/cluster/payload.h"
#include "server/rules/names.h"

namespace {

// Cuts at the last slash, so "a/b/7" gives "a/b"; a token without a slash is taken whole, since
// rfind() then returns npos.
std::string NodeOf(const std::string& token) {
  return token.substr(0, token.rfind('/'));
}

}  // namespace

PeerTable::Peer* PeerTable::Find(const std::string& token) {
  auto it = peers_.find(token);
  return it == peers_.end() ? nullptr : &it->second;
}

PeerTable::Peer& PeerTable::See(Clock::time_point now,
                                const std::string& token) {
  auto [it, added] = peers_.try_emplace(token);
  if (added) it->second.node = NodeOf(token);
  // A peer given time ahead (HeardAllAt) keeps it.
  it->second.last_seen = std::max(it->second.last_seen, now);
  return it->second;
}

std::vector<std::string> PeerTable::Restarted(const std::string& token) const {
  std::vector<std::string> old;
  std::string node = NodeOf(token);
  for (const auto& [t, peer] : peers_) {
    if (peer.node == node && t != token) old.push_back(t);
  }
  return old;
}

std::vector<std::string> PeerTable::SilentSince(Clock::time_point since) const {
  std::vector<std::string> silent;
  for (const auto& [token, peer] : peers_) {
    if (peer.last_seen < since) silent.push_back(token);
  }
  return silent;
}

void PeerTable::HeardAllAt(Clock::time_point at) {
  for (auto& [token, peer] : peers_) peer.last_seen = at;
}

std::set<std::string> PeerTable::Forget(const std::string& token) {
  auto it = peers_.find(token);
  if (it == peers_.end()) return {};
  std::set<std::string> names = std::move(it->second.names);
  peers_.erase(it);
  for (const std::string& name : names) Unindex(token, name);
  return names;
}

bool PeerTable::AddName(const std::string& token, const std::string& name) {
  Peer* peer = Find(token);
  if (peer == nullptr || !peer->names.insert(name).second) return false;
  std::vector<std::string> keys = NameKeys(name);
  for (size_t i = 1; i < keys.size(); ++i) also_[keys[i]] = keys[0];
  owners_[keys[0]] = {token, name};
  return true;
}

bool PeerTable::RemoveName(const std::string& token, const std::string& name) {
  Peer* peer = Find(token);
  if (peer == nullptr || peer->names.erase(name) == 0) return false;
  Unindex(token, name);
  return true;
}

bool PeerTable::Apply(const Envelope& e, std::vector<PeerChange>* changes) {
  Peer* peer = Find(e.token);
  // At version 7, an envelope numbered 7 or less is ignored, 8 is applied, and 9 returns false
  // with the version still 7.
  if (peer == nullptr || e.version <= peer->version) return true;
  if (e.version != peer->version + 1) return false;
  // Counted before the kind is looked at: a kind with no branch below, or a rename that cannot be
  // decoded, still uses up its number, so the next change is not taken for a gap.
  peer->version = e.version;
  if (e.kind == Envelope::kJoin) {
    std::string name = payload::Name(e.payload);
    if (AddName(e.token, name)) {
      changes->push_back({PeerChange::kJoined, name, ""});
    }
  } else if (e.kind == Envelope::kLeft) {
    std::string name = payload::Name(e.payload);
    if (RemoveName(e.token, name)) {
      changes->push_back({PeerChange::kLeft, name, ""});
    }
  } else if (e.kind == Envelope::kRename) {
    payload::Rename r;
    if (!payload::Decode(e.payload, &r)) return true;
    if (RemoveName(e.token, r.old)) {
      AddName(e.token, r.name);
      changes->push_back({PeerChange::kRenamed, r.old, r.name});
    } else if (AddName(e.token, r.name)) {
      // The old name was not held by this peer, so here the user is new.
      changes->push_back({PeerChange::kJoined, r.name, ""});
    }
  }
  return true;
}

void PeerTable::Replace(const std::string& token,
                        const std::set<std::string>& listed, uint64_t version,
                        std::vector<PeerChange>* changes) {
  Peer* peer = Find(token);
  if (peer == nullptr) return;
  std::set<std::string> names;
  // Cleaned as in Apply(), or a listed name could differ from the one stored by a join and count
  // as another user.
  for (const std::string& name : listed) names.insert(payload::Name(name));
  // Collected first, because RemoveName() erases from the set this loop walks.
  std::vector<std::string> gone;
  for (const std::string& name : peer->names) {
    if (!names.count(name)) gone.push_back(name);
  }
  for (const std::string& name : gone) {
    if (RemoveName(token, name))
      changes->push_back({PeerChange::kLeft, name, ""});
  }
  for (const std::string& name : names) {
    if (AddName(token, name))
      changes->push_back({PeerChange::kJoined, name, ""});
  }
  peer->version = version;
}

void PeerTable::Unindex(const std::string& token, const std::string& name) {
  std::vector<std::string> keys = NameKeys(name);
  auto owner = owners_.find(keys[0]);
  // Another peer may have taken the key over since: if A and then B added the same name, removing
  // it from A must leave B's entry alone.
  if (owner == owners_.end() || owner->second.token != token ||
      owner->second.name != name) {
    return;
  }
  owners_.erase(owner);
  for (size_t i = 1; i < keys.size(); ++i) {
    auto also = also_.find(keys[i]);
    if (also != also_.end() && also->second == keys[0]) also_.erase(also);
  }
}

const std::string* PeerTable::Owner(const std::string& name) const {
  for (const std::string& key : NameKeys(name)) {
    auto it = owners_.find(key);
    if (it == owners_.end()) {
      // Not a main key, but perhaps another key of a held name, which leads to the main one.
      auto also = also_.find(key);
      if (also != also_.end()) it = owners_.find(also->second);
    }
    if (it != owners_.end()) return &it->second.token;
  }
  return nullptr;
}

std::vector<std::string> PeerTable::Names() const {
  std::vector<std::string> names;
  names.reserve(owners_.size());
  for (const auto& [key, owner] : owners_) names.push_back(owner.name);
  return names;
}
