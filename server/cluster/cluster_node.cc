#include "server/cluster/cluster_node.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <set>
#include <utility>

#include "server/rules/clean_text.h"
#include "server/rules/names.h"
#include "server/rules/replies.h"

namespace {

std::string Hex(uint64_t n) {
  char buffer[17];
  std::snprintf(buffer, sizeof buffer, "%016" PRIx64, n);
  return buffer;
}

std::string Millis(ClusterTiming::ms d) { return std::to_string(d.count()); }

bool IsOne(const RedisReply& r) {
  return r.type == RedisReply::kInteger && r.integer == 1;
}
bool IsZero(const RedisReply& r) {
  return r.type == RedisReply::kInteger && r.integer == 0;
}

}  // namespace

ClusterNode::ClusterNode(Options options)
    : options_(std::move(options)),
      token_(options_.node + "/" + Hex(options_.incarnation)),
      link_(options_.timing, options_.random),
      commands_(options_.room, token_, options_.timing.name_ttl) {}

std::vector<std::string> ClusterNode::Channels() const {
  return commands_.Channels();
}

void ClusterNode::Start(Clock::time_point now, ClusterActions* out) {
  link_.Connecting(now);
  out->connect = true;
}

void ClusterNode::Up(Clock::time_point now, ClusterActions* out) {
  if (link_.up()) return;
  out->log.push_back(link_.Up(now));
  // Nobody could be heard while we were away: every peer gets a fresh
  // chance before it counts as gone.
  peers_.HeardAllAt(now);
  std::vector<std::string> released;
  released.swap(to_release_);
  for (const std::string& name : released) SendRelease(name, out);
  SendRefresh(out);
  SendHeartbeat(out);
  next_heartbeat_ = now + options_.timing.heartbeat;
  next_refresh_ = now + options_.timing.name_ttl / 3;
}

void ClusterNode::Down(Clock::time_point now, const std::string& why,
                       ClusterActions* out, bool refused) {
  std::string log;
  if (!link_.Down(now, why, &log, refused)) return;
  if (!log.empty()) out->log.push_back(log);
  auto unclaim = [this](UserId user) {
    auto it = locals_.find(user);
    if (it != locals_.end() && it->second.claim == Claim::kPending) {
      it->second.claim = Claim::kNone;
    }
  };
  for (const Pending& p : commands_.Abandon()) {
    if (p.kind == Pending::kRename) {
      auto it = locals_.find(p.user);
      if (it == locals_.end()) continue;
      it->second.renaming = false;
      out->lines.push_back({p.user, reply::RenameOutOfTouch()});
    } else if (p.kind == Pending::kClaim) {
      unclaim(p.user);
    } else if (p.kind == Pending::kRefresh) {
      for (const auto& [user, name] : p.refreshed) unclaim(user);
    } else if (p.kind == Pending::kLoad) {
      if (PeerTable::Peer* peer = peers_.Find(p.token)) peer->loading = false;
    }
  }
}

void ClusterNode::Message(Clock::time_point now, std::string_view channel,
                          std::string_view payload, ClusterActions* out) {
  (void)channel;  // the envelope says what it is
  Envelope e;
  if (!link_.up() || !ParseEnvelope(payload, &e)) return;
  if (e.token != token_) {
    OnPeerMessage(now, e, out);
    return;
  }
  if (e.kind != Envelope::kHeartbeat) return;  // delivered here already
  link_.OwnHeartbeat(now);
  // Our heartbeat is back, so the channel works: whoever has been
  // silent for long enough meanwhile is gone.
  for (const std::string& t :
       peers_.SilentSince(now - options_.timing.silence)) {
    Reap(t, "no heartbeat for " + Millis(options_.timing.silence) + " ms", out);
  }
}

void ClusterNode::OnPeerMessage(Clock::time_point now, const Envelope& e,
                                ClusterActions* out) {
  if (peers_.Find(e.token) == nullptr) {
    // The same node under a new incarnation was restarted: the users of
    // the old one are gone, at once.
    for (const std::string& t : peers_.Restarted(e.token)) {
      Reap(t, "restarted", out);
    }
  }
  PeerTable::Peer& peer = peers_.See(now, e.token);
  std::string_view payload = e.payload;
  if (e.kind == Envelope::kHeartbeat) {
    if (e.version != peer.version) Load(e.token, out);
    return;
  }
  if (e.kind == Envelope::kPublic) {
    std::string_view name;
    if (CutField(&payload, '|', &name)) {
      Announce(reply::Public(name, payload), out);
    }
    return;
  }
  if (e.kind == Envelope::kPrivate) {
    std::string_view to, from;
    if (!CutField(&payload, '|', &to) || !CutField(&payload, '|', &from)) {
      return;
    }
    if (UserId id = roster_.IdOf(to)) {
      out->lines.push_back({id, reply::Private(from, payload)});
    }
    return;
  }
  std::vector<PeerChange> changes;
  if (!peers_.Apply(e, &changes)) Load(e.token, out);
  Tell(changes, out);
}

void ClusterNode::Load(const std::string& token, ClusterActions* out) {
  PeerTable::Peer* peer = peers_.Find(token);
  if (peer == nullptr || peer->loading) return;
  peer->loading = true;
  commands_.Load(token, out);
}

void ClusterNode::Reap(const std::string& token, const std::string& why,
                       ClusterActions* out) {
  PeerTable::Peer* peer = peers_.Find(token);
  if (peer == nullptr) return;
  out->log.push_back("node " + token + " gone (" + why + "); " +
                     std::to_string(peer->names.size()) + " users left");
  for (const std::string& name : peers_.Forget(token)) {
    Announce(reply::Left(name), out);
  }
  // Every node that sees it gone frees its names; the script checks the
  // owner, so doing it twice is harmless.
  commands_.Reap(token, out);
}

void ClusterNode::Loaded(const std::string& token, const RedisReply& reply,
                         ClusterActions* out) {
  PeerTable::Peer* peer = peers_.Find(token);
  if (peer == nullptr) return;
  peer->loading = false;
  std::set<std::string> names;
  uint64_t version = 0;
  if (!ClusterCommands::ReadNameList(reply, &names, &version)) return;
  std::vector<PeerChange> changes;
  peers_.Replace(token, names, version, &changes);
  Tell(changes, out);
}

void ClusterNode::Reply(Clock::time_point now, uint64_t id,
                        const RedisReply& reply, ClusterActions* out) {
  (void)now;
  std::optional<Pending> p = commands_.Answered(id);
  if (reply.type == RedisReply::kError) {
    Refused(reply.text, out);
  } else if (p && p->kind != Pending::kLoad && !refusals_.empty()) {
    refusals_.clear();
    out->log.push_back("redis: changes to names accepted again");
  }
  if (!p) return;
  switch (p->kind) {
    case Pending::kClaim:
      Claimed(*p, reply, out);
      break;
    case Pending::kRename:
      Renamed(*p, reply, out);
      break;
    case Pending::kRefresh:
      Refreshed(*p, reply, out);
      break;
    case Pending::kLoad:
      Loaded(p->token, reply, out);
      break;
  }
}

void ClusterNode::Refused(const std::string& error, ClusterActions* out) {
  // "OOM command not allowed...", "READONLY You can't write...": the
  // first word tells the kind.
  std::string kind = error.substr(0, error.find(' '));
  if (!refusals_.insert(kind).second) return;
  out->log.push_back("redis: a command was refused (" + error +
                     "); names stay as they are here until Redis accepts "
                     "changes again");
}

void ClusterNode::Claimed(const Pending& p, const RedisReply& reply,
                          ClusterActions* out) {
  auto local = locals_.find(p.user);
  if (local == locals_.end() || roster_.NameOf(p.user) != p.name) {
    if (IsOne(reply)) SendRelease(p.name, out);  // its user has gone
  } else if (IsOne(reply)) {
    local->second.claim = Claim::kHeld;
  } else if (IsZero(reply)) {
    NameLost(p.user, out);
  } else {
    local->second.claim = Claim::kNone;  // the next refresh retries
  }
}

void ClusterNode::Renamed(const Pending& p, const RedisReply& reply,
                          ClusterActions* out) {
  auto local = locals_.find(p.user);
  if (local == locals_.end()) {
    if (IsOne(reply)) SendRelease(p.name, out);
    return;
  }
  local->second.renaming = false;
  if (IsOne(reply)) {
    SetName(p.user, p.name, out);
    return;
  }
  if (IsZero(reply)) {
    out->lines.push_back({p.user, reply::NameTaken(p.name)});
  } else {
    // Redis's own words are for the log, not for users.
    out->lines.push_back({p.user, reply::RenameOutOfTouch()});
  }
  // Nothing changed, but the change had its number: were the others to
  // wait for it, they could tell our next rename only as a user leaving
  // and another joining.
  commands_.Publish(Seal(Envelope::kSkipped, "", p.version), out);
}

void ClusterNode::Refreshed(const Pending& p, const RedisReply& reply,
                            ClusterActions* out) {
  for (size_t i = 0; i < p.refreshed.size(); ++i) {
    const auto& [user, name] = p.refreshed[i];
    bool answered = i < reply.elements.size();
    bool mine = answered && IsOne(reply.elements[i]);
    bool lost = answered && IsZero(reply.elements[i]);
    auto l = locals_.find(user);
    if (l == locals_.end() || roster_.NameOf(user) != name) {
      if (mine) SendRelease(name, out);
    } else if (mine) {
      l->second.claim = Claim::kHeld;
    } else if (lost) {
      NameLost(user, out);
    } else if (l->second.claim == Claim::kPending) {
      l->second.claim = Claim::kNone;
    }
  }
}

void ClusterNode::Tick(Clock::time_point now, ClusterActions* out) {
  LinkLiveness::Due due = link_.Check(now);
  if (due.what == LinkLiveness::Due::kConnect) {
    Start(now, out);
    return;
  }
  if (due.what == LinkLiveness::Due::kDrop) {
    out->drop = true;
    Down(now, due.why, out);
    return;
  }
  if (!link_.up()) return;
  if (now >= next_heartbeat_) {
    SendHeartbeat(out);
    next_heartbeat_ = now + options_.timing.heartbeat;
  }
  if (now >= next_refresh_) {
    SendRefresh(out);
    next_refresh_ = now + options_.timing.name_ttl / 3;
  }
}

ClusterNode::Clock::time_point ClusterNode::NextTick() const {
  if (!link_.up()) return link_.NextCheck();
  return std::min({next_heartbeat_, next_refresh_, link_.NextCheck()});
}

void ClusterNode::Announce(std::string line, ClusterActions* out) const {
  roster_.Broadcast(std::move(line), 0, &out->lines);
}

void ClusterNode::Tell(const std::vector<PeerChange>& changes,
                       ClusterActions* out) const {
  for (const PeerChange& c : changes) {
    switch (c.kind) {
      case PeerChange::kJoined:
        Announce(reply::Joined(c.name), out);
        break;
      case PeerChange::kLeft:
        Announce(reply::Left(c.name), out);
        break;
      case PeerChange::kRenamed:
        Announce(reply::Renamed(c.name, c.new_name), out);
        break;
    }
  }
}

void ClusterNode::SendClaim(UserId id, std::string announcement,
                            ClusterActions* out) {
  locals_[id].claim = Claim::kPending;
  commands_.Claim(id, roster_.NameOf(id), version_, std::move(announcement),
                  out);
}

void ClusterNode::SendRelease(const std::string& name, ClusterActions* out) {
  ++version_;
  commands_.Release(name, version_, Seal(Envelope::kLeft, name), out);
}

void ClusterNode::SendRefresh(ClusterActions* out) {
  std::vector<std::pair<UserId, std::string>> names;
  // Names whose claim or rename is on its way are settled by its answer.
  for (auto& [id, local] : locals_) {
    if (local.renaming || local.claim == Claim::kPending) continue;
    if (local.claim == Claim::kNone) local.claim = Claim::kPending;
    names.emplace_back(id, roster_.NameOf(id));
  }
  commands_.Refresh(version_, std::move(names), out);
}

void ClusterNode::SendHeartbeat(ClusterActions* out) {
  commands_.Publish(Seal(Envelope::kHeartbeat, ""), out);
}

std::string ClusterNode::Seal(std::string_view kind, std::string payload) {
  return Seal(kind, std::move(payload), version_);
}

std::string ClusterNode::Seal(std::string_view kind, std::string payload,
                              uint64_t version) {
  return EncodeEnvelope(
      {token_, ++seq_, std::string(kind), version, std::move(payload)});
}
