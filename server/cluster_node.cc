/*
 * Keeps one chat server's view of a shared room in step with its peers through Redis. Callers hand
 * in users' lines, channel messages, command answers and the time; the methods update the maps
 * held here and append what must be sent to a ClusterActions. A command that needs an answer
 * leaves a Pending entry under its id, which Reply() finishes or Down() settles when the link is
 * lost. version_ counts changes to our user list and travels in every envelope, which lets peers
 * notice a gap. Up() has to come before any channel traffic: Message() drops what arrives earlier,
 * and users who joined before it are claimed by its refresh.
 */
#include "server/cluster_node.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <utility>

#include "server/clean_text.h"
#include "server/cluster_scripts.h"

namespace {

constexpr std::string_view kWho = "who";
constexpr std::string_view kPrivatePrefix = "to|";
constexpr std::string_view kRenamePrefix = "rename|";
// The field of a node's name hash that holds its list's version; no name
// can hold a "|".
constexpr char kVersionField[] = "|version";

// Ends sentences such as "name not changed: ...", so it starts in lower case and leaves the
// newline to its users.
constexpr char kOutOfTouch[] =
    "this server is out of touch with the rest of the room";

// Fixed width: 16 digits and the closing NUL fill the 17 bytes, so 255 gives "00000000000000ff".
std::string Hex(uint64_t n) {
  char buffer[17];
  std::snprintf(buffer, sizeof buffer, "%016" PRIx64, n);
  return buffer;
}

// Splits off the text before the first `sep`; false if there is none.
bool Cut(std::string_view* rest, char sep, std::string_view* head) {
  // The separator is dropped: "7 hb 3 " cut at a space gives head "7" and leaves "hb 3 ". On
  // failure both views stay as they were.
  size_t at = rest->find(sep);
  if (at == std::string_view::npos) return false;
  *head = rest->substr(0, at);
  rest->remove_prefix(at + 1);
  return true;
}

// Accepts decimal digits only; a sign, a space or empty text fails. *n is written only on success,
// so Loaded() keeps version 0 when the field cannot be read.
bool ParseNumber(std::string_view text, uint64_t* n) {
  if (text.empty()) return false;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  *n = value;
  return true;
}

std::string Millis(ClusterNode::ms d) { return std::to_string(d.count()); }

}  // namespace

// The node name must hold no space, because Message() takes the token to end at the first one. A
// "/" in it does no harm: SeePeer() splits at the last.
ClusterNode::ClusterNode(Options options)
    : options_(std::move(options)),
      token_(options_.node + "/" + Hex(options_.incarnation)),
      prefix_("chat:" + options_.room + ":") {
  // Without a source of random numbers the jitter is 0, and each reconnection waits exactly half
  // the backoff.
  if (!options_.random) options_.random = [](uint64_t) { return 0; };
}

// The second channel carries the incarnation, so private lines addressed to an earlier run of this
// node do not reach the new one.
std::vector<std::string> ClusterNode::Channels() const {
  return {prefix_ + "all", prefix_ + "node:" + token_};
}

// Tick() calls this for later attempts too. The link then stays kConnecting until Up() or Down()
// is called.
void ClusterNode::Start(Clock::time_point now, ClusterActions* out) {
  link_ = Link::kConnecting;
  reconnect_at_ = now;  // the attempt's start, for its time limit
  out->connect = true;
}

void ClusterNode::Up(Clock::time_point now, ClusterActions* out) {
  if (link_ == Link::kUp) return;
  link_ = Link::kUp;
  backoff_ = ms(0);
  out->log.push_back(outage_logged_ ? "redis: connected again"
                                    : "redis: connected");
  outage_logged_ = false;
  // Counts as a heartbeat seen, or Tick() would measure the silence from before the outage and
  // drop the new link at once.
  own_seen_ = now;
  // Nobody could be heard while we were away: every peer gets a fresh
  // chance before it counts as gone.
  for (auto& [token, peer] : peers_) peer.last_seen = now;
  // Releases go out before the refresh: a name freed during the outage may have a new local user,
  // and a release sent after the refresh would take it away again. Each release also raises
  // version_, so the refresh and the heartbeat then carry the final number.
  std::vector<std::string> released;
  released.swap(to_release_);
  for (const std::string& name : released) SendRelease(name, out);
  SendRefresh(out);
  SendHeartbeat(out);
  next_heartbeat_ = now + options_.heartbeat;
  // A third of the time to live, 3333 ms for the default 10000, so that a name survives a late or
  // failed refresh.
  next_refresh_ = now + options_.name_ttl / 3;
}

void ClusterNode::Down(Clock::time_point now, const std::string& why,
                       ClusterActions* out) {
  // After Tick() has dropped the link, the caller reports Down() as well; the second call must not
  // double the backoff or move the reconnect time.
  if (link_ == Link::kDown) return;
  // Cleared only in Up(), so failed attempts within one outage add no further lines.
  if (!outage_logged_) {
    out->log.push_back("redis: " + why + "; serving local users only, " +
                       "reconnecting");
    outage_logged_ = true;
  }
  link_ = Link::kDown;
  // No answer will come for these commands any more, so whatever state waits for one is reset
  // here. Ids are not reused, and a late answer finds no entry in Reply().
  std::map<uint64_t, Pending> failed;
  failed.swap(pending_);
  for (auto& [id, p] : failed) {
    if (p.kind == Pending::kRename) {
      auto it = locals_.find(p.user);
      if (it == locals_.end()) continue;
      it->second.renaming = false;
      out->lines.push_back(
          {p.user, "name not changed: " + std::string(kOutOfTouch) +
                       "; try again later\n"});
    } else if (p.kind == Pending::kClaim) {
      // Back to kNone, because SendRefresh() skips pending claims: left as it is, the name would
      // never be claimed again.
      auto it = locals_.find(p.user);
      if (it != locals_.end() && it->second.claim == Claim::kPending) {
        it->second.claim = Claim::kNone;
      }
    } else if (p.kind == Pending::kRefresh) {
      for (const auto& [user, name] : p.refreshed) {
        auto it = locals_.find(user);
        if (it != locals_.end() && it->second.claim == Claim::kPending) {
          it->second.claim = Claim::kNone;
        }
      }
    } else if (p.kind == Pending::kLoad) {
      // A flag left set would make OnPeerMessage() skip every later reload of this peer's list.
      auto it = peers_.find(p.token);
      if (it != peers_.end()) it->second.loading = false;
    }
  }
  // Capped exponential backoff with jitter, so that nodes cut off
  // together do not all come back in the same instant.
  backoff_ = backoff_ == ms(0) ? options_.backoff_min
                               : std::min(backoff_ * 2, options_.backoff_max);
  // The wait is half the backoff plus a random part of up to the other half: 50 to 100 ms at first
  // with the defaults, then 100 to 200, and at the cap 2500 to 5000.
  uint64_t half = static_cast<uint64_t>(backoff_.count()) / 2;
  reconnect_at_ =
      now + ms(half + options_.random(static_cast<uint64_t>(half) + 1));
}

void ClusterNode::Message(Clock::time_point now, std::string_view channel,
                          std::string_view payload, ClusterActions* out) {
  (void)channel;  // the envelope says what it is
  if (link_ != Link::kUp) return;
  std::string_view rest = payload, token, seq, kind, version_text;
  uint64_t version = 0;
  // Four cuts only, so the payload may itself hold spaces. Anything that does not parse is
  // ignored.
  if (!Cut(&rest, ' ', &token) || !Cut(&rest, ' ', &seq) ||
      !Cut(&rest, ' ', &kind) || !Cut(&rest, ' ', &version_text) ||
      !ParseNumber(version_text, &version)) {
    return;
  }
  if (token == token_) {
    if (kind != "hb") return;  // our own lines were delivered here already
    own_seen_ = now;
    // Our heartbeat is back, so the channel works: whoever has been
    // silent for long enough meanwhile is gone.
    std::vector<std::string> gone;
    // Tokens are copied out first, since Reap() erases from the map this loop walks.
    for (const auto& [t, peer] : peers_) {
      if (own_seen_ - peer.last_seen > options_.silence) gone.push_back(t);
    }
    for (const std::string& t : gone) {
      Reap(t, "no heartbeat for " + Millis(options_.silence) + " ms", out);
    }
    return;
  }
  OnPeerMessage(now, std::string(token), kind, version, rest, out);
}

void ClusterNode::OnPeerMessage(Clock::time_point now, const std::string& token,
                                std::string_view kind, uint64_t version,
                                std::string_view payload, ClusterActions* out) {
  Peer& peer = SeePeer(now, token, out);
  // Any message is a sign of life, not just a heartbeat.
  peer.last_seen = now;
  // One reload at a time: further gaps seen while the answer is on its way are covered by it or by
  // a later heartbeat.
  auto load = [&] {
    if (peer.loading) return;
    peer.loading = true;
    Pending p;
    p.kind = Pending::kLoad;
    p.token = token;
    Send({"HGETALL", prefix_ + "names:" + token}, std::move(p), out);
  };
  if (kind == "hb") {
    // Catches changes whose message was lost or never published. A peer just met starts at version
    // 0, so its first heartbeat with a higher number fetches the whole list.
    if (version != peer.version) load();
    return;
  }
  if (kind == "msg") {
    std::string_view name;
    if (Cut(&payload, '|', &name)) {
      room_.Announce(std::string(name) + ": " + std::string(payload),
                     &out->lines);
    }
    return;
  }
  if (kind == "to") {
    std::string_view to, from;
    // The payload is "to|from|text". Names hold no "|", so the text may: "bob|ann|a|b" gives bob
    // the text "a|b" from ann.
    if (!Cut(&payload, '|', &to) || !Cut(&payload, '|', &from)) return;
    if (UserId id = room_.IdOf(to)) {
      out->lines.push_back({id, std::string(from) + " (private): " +
                                    std::string(payload) + "\n"});
    }
    return;
  }
  if (kind != "join" && kind != "left" && kind != "ren") return;
  // A change to the peer's list: applied if it is the next one, else
  // the list is reloaded and only the difference announced.
  if (version <= peer.version) return;
  // With version 7 known, 7 or lower is dropped above, 8 is applied and 9 shows that 8 was missed.
  // The known version is not moved here; Loaded() sets it from the list itself.
  if (version != peer.version + 1) {
    load();
    return;
  }
  peer.version = version;
  if (kind == "join") {
    AddRemote(peer, token, std::string(payload), out);
  } else if (kind == "left") {
    RemoveRemote(peer, token, std::string(payload), out);
  } else {
    std::string_view old;
    if (!Cut(&payload, '|', &old)) return;
    std::string from(old), to(payload);
    // The old name was never announced here, for instance because its claim failed, so the users
    // see a plain join.
    if (peer.names.erase(from) == 0) {
      AddRemote(peer, token, to, out);
      return;
    }
    auto it = remote_names_.find(from);
    if (it != remote_names_.end() && it->second == token) {
      remote_names_.erase(it);
    }
    peer.names.insert(to);
    remote_names_[to] = token;
    room_.Announce(from + " is now " + to, &out->lines);
  }
}

ClusterNode::Peer& ClusterNode::SeePeer(Clock::time_point now,
                                        const std::string& token,
                                        ClusterActions* out) {
  auto it = peers_.find(token);
  if (it != peers_.end()) return it->second;
  // Without the incarnation after the last "/": "a/b/0000000000000001" gives "a/b".
  std::string node = token.substr(0, token.rfind('/'));
  // The same node under a new incarnation was restarted: the users of
  // the old one are gone, at once.
  std::vector<std::string> old;
  for (const auto& [t, peer] : peers_) {
    if (peer.node == node) old.push_back(t);
  }
  for (const std::string& t : old) Reap(t, "restarted", out);
  // A std::map keeps references to other entries valid, so the caller may hold this one while
  // peers come and go.
  Peer& peer = peers_[token];
  peer.node = node;
  peer.last_seen = now;
  return peer;
}

// Reached only through Message(), so the link is up and the command can go out. `token` must not
// refer to the key inside peers_, which is erased before its last use.
void ClusterNode::Reap(const std::string& token, const std::string& why,
                       ClusterActions* out) {
  auto it = peers_.find(token);
  if (it == peers_.end()) return;
  out->log.push_back("node " + token + " gone (" + why + "); " +
                     std::to_string(it->second.names.size()) + " users left");
  for (const std::string& name : it->second.names) {
    auto n = remote_names_.find(name);
    // The name may belong to another node by now; only an entry that still points to this one is
    // removed.
    if (n != remote_names_.end() && n->second == token) remote_names_.erase(n);
    room_.Announce(name + " left", &out->lines);
  }
  peers_.erase(it);
  // Every node that sees it gone frees its names; the script checks the
  // owner, so doing it twice is harmless.
  Send({"EVAL", kReapScript, "0", prefix_, token}, Pending{}, out);
}

void ClusterNode::AddRemote(Peer& peer, const std::string& token,
                            const std::string& name, ClusterActions* out) {
  // A name already known for this peer is not announced twice, which lets Loaded() pass in the
  // whole list.
  if (!peer.names.insert(name).second) return;
  remote_names_[name] = token;
  room_.Announce(name + " joined", &out->lines);
}

void ClusterNode::RemoveRemote(Peer& peer, const std::string& token,
                               const std::string& name, ClusterActions* out) {
  if (peer.names.erase(name) == 0) return;
  auto it = remote_names_.find(name);
  if (it != remote_names_.end() && it->second == token) remote_names_.erase(it);
  room_.Announce(name + " left", &out->lines);
}

void ClusterNode::Loaded(const std::string& token, const RedisReply& reply,
                         ClusterActions* out) {
  auto it = peers_.find(token);
  if (it == peers_.end()) return;
  Peer& peer = it->second;
  peer.loading = false;
  // On an error the old names and version stay, so the next heartbeat with another version asks
  // again.
  if (reply.type != RedisReply::kArray) return;
  std::set<std::string> names;
  uint64_t version = 0;
  // HGETALL answers with a flat array: field, value, field, value. The fields are the names, and
  // the values matter only for the version.
  for (size_t i = 0; i + 1 < reply.elements.size(); i += 2) {
    const std::string& field = reply.elements[i].text;
    if (field == kVersionField) {
      ParseNumber(reply.elements[i + 1].text, &version);
    } else {
      names.insert(field);
    }
  }
  std::vector<std::string> gone;
  for (const std::string& name : peer.names) {
    if (!names.count(name)) gone.push_back(name);
  }
  // Departures first, so a rename that was missed reads as "ann left", then "bob joined".
  for (const std::string& name : gone) RemoveRemote(peer, token, name, out);
  for (const std::string& name : names) AddRemote(peer, token, name, out);
  peer.version = version;
}

void ClusterNode::Reply(Clock::time_point now, uint64_t id,
                        const RedisReply& reply, ClusterActions* out) {
  (void)now;
  // Id 0 marks commands without a follow-up; real ids start at 1, so their answers end here.
  auto it = pending_.find(id);
  if (it == pending_.end()) return;
  Pending p = std::move(it->second);
  pending_.erase(it);
  // An error or any other type is neither of the two: the outcome is unknown, and the name must
  // not be treated as lost.
  bool ours = reply.type == RedisReply::kInteger && reply.integer == 1;
  bool taken = reply.type == RedisReply::kInteger && reply.integer == 0;
  auto local = locals_.find(p.user);
  switch (p.kind) {
    case Pending::kClaim:
      if (local == locals_.end() || local->second.name != p.name) {
        if (ours) SendRelease(p.name, out);  // its user has gone meanwhile
      } else if (ours) {
        local->second.claim = Claim::kHeld;
      } else if (taken) {
        NameLost(p.user, out);
      } else {
        local->second.claim = Claim::kNone;  // the next refresh retries
      }
      break;
    case Pending::kRename:
      if (local == locals_.end()) {
        if (ours) SendRelease(p.name, out);
        break;
      }
      local->second.renaming = false;
      if (ours) {
        // The user keeps the old name until this answer; a refused rename therefore has nothing to
        // restore.
        local->second.name = p.name;
        room_.SetName(p.user, p.name, &out->lines);
      } else if (taken) {
        out->lines.push_back({p.user, "name " + p.name + " is taken\n"});
      } else {
        out->lines.push_back(
            {p.user, "name not changed: " + reply.text + "; try again\n"});
      }
      break;
    case Pending::kRefresh:
      for (size_t i = 0; i < p.refreshed.size(); ++i) {
        // Answers match names by position, in the order SendRefresh() added them. An error has no
        // elements, so every name is then neither ours nor lost.
        const auto& [user, name] = p.refreshed[i];
        bool mine = i < reply.elements.size() &&
                    reply.elements[i].type == RedisReply::kInteger &&
                    reply.elements[i].integer == 1;
        bool lost = i < reply.elements.size() &&
                    reply.elements[i].type == RedisReply::kInteger &&
                    reply.elements[i].integer == 0;
        auto l = locals_.find(user);
        // The user left or changed name while the refresh was under way, and the refresh may just
        // have claimed the old name for nobody.
        if (l == locals_.end() || l->second.name != name) {
          if (mine) SendRelease(name, out);
        } else if (mine) {
          l->second.claim = Claim::kHeld;
        } else if (lost) {
          NameLost(user, out);
        } else if (l->second.claim == Claim::kPending) {
          l->second.claim = Claim::kNone;
        }
      }
      break;
    case Pending::kLoad:
      Loaded(p.token, reply, out);
      break;
    case Pending::kOther:
      break;
  }
}

void ClusterNode::Tick(Clock::time_point now, ClusterActions* out) {
  if (link_ == Link::kDown) {
    if (now >= reconnect_at_) Start(now, out);
    return;
  }
  if (link_ == Link::kConnecting) {
    // A Redis that accepts but never answers (stopped) must not keep
    // us waiting for ever.
    if (now - reconnect_at_ > options_.silence) {
      out->drop = true;
      Down(now, "no answer within " + Millis(options_.silence) + " ms", out);
    }
    return;
  }
  // Peers are kept in this case: with our own heartbeat missing, their silence proves nothing.
  if (now - own_seen_ > options_.silence) {
    out->drop = true;
    Down(now,
         "our heartbeat did not come back within " + Millis(options_.silence) +
             " ms",
         out);
    return;
  }
  if (now >= next_heartbeat_) {
    SendHeartbeat(out);
    next_heartbeat_ = now + options_.heartbeat;
  }
  if (now >= next_refresh_) {
    SendRefresh(out);
    next_refresh_ = now + options_.name_ttl / 3;
  }
}

// The extra millisecond matches the strict ">" in Tick(): at exactly 2500 ms nothing would happen
// yet and the caller would wake in vain. Silent peers need no timer, as Message() checks them
// whenever our heartbeat returns.
ClusterNode::Clock::time_point ClusterNode::NextTick() const {
  switch (link_) {
    case Link::kDown:
      return reconnect_at_;
    case Link::kConnecting:
      return reconnect_at_ + options_.silence + ms(1);
    case Link::kUp:
      break;
  }
  return std::min(
      {next_heartbeat_, next_refresh_, own_seen_ + options_.silence + ms(1)});
}

void ClusterNode::Join(UserId id, std::string_view address,
                       ClusterActions* out) {
  if (locals_.count(id)) return;
  std::string name = FreeName(CleanText(address));
  room_.Join(id, name, &out->lines);
  Local& local = locals_[id];
  local.name = room_.NameOf(id);
  local.address = name;
  // Raised even while the link is down, so that peers see a new number afterwards. It must come
  // before Envelope(), which copies it.
  ++version_;
  if (link_ == Link::kUp) SendClaim(id, Envelope("join", local.name), out);
}

void ClusterNode::Leave(UserId id, ClusterActions* out) {
  auto it = locals_.find(id);
  if (it == locals_.end()) return;
  room_.Leave(id, &out->lines);
  Local local = std::move(it->second);
  locals_.erase(it);
  // A name being claimed is released when the answer comes.
  if (local.claim == Claim::kHeld) {
    // SendRelease() raises version_ itself; the other branches do so here. With no claim there is
    // nothing to free, but the list has still changed.
    if (link_ == Link::kUp) {
      SendRelease(local.name, out);
    } else {
      to_release_.push_back(local.name);
      ++version_;
    }
  } else if (local.claim == Claim::kNone) {
    ++version_;
  }
}

void ClusterNode::Handle(UserId id, std::string_view line,
                         ClusterActions* out) {
  // Locals only: the operator[] lookups further on would otherwise create an entry for an unknown
  // id.
  if (line.empty() || !locals_.count(id)) return;
  std::string clean = CleanText(line);
  std::string_view request = clean;
  if (request == kWho) {
    std::string text = "online users:\n";
    for (const std::string& name : AllNames()) text += name + "\n";
    out->lines.push_back({id, std::move(text)});
  } else if (request.starts_with(kPrivatePrefix)) {
    SendPrivate(id, request.substr(kPrivatePrefix.size()), out);
  } else if (request.starts_with(kRenamePrefix)) {
    Rename(id, std::string(request.substr(kRenamePrefix.size())), out);
  } else {
    room_.Handle(id, clean, &out->lines);
    // Lines said during an outage reach local users only; they are not kept for the peers.
    if (link_ == Link::kUp) {
      Send({"PUBLISH", prefix_ + "all",
            Envelope("msg", locals_[id].name + "|" + clean)},
           Pending{}, out);
    }
  }
}

void ClusterNode::RejectLongLine(UserId id, ClusterActions* out) const {
  room_.RejectLongLine(id, &out->lines);
}

std::vector<std::string> ClusterNode::AllNames() const {
  std::vector<std::string> names = room_.Names();
  for (const auto& [name, token] : remote_names_) {
    // While two nodes disagree about a name it can be in both maps; it is listed once.
    if (!room_.IdOf(name)) names.push_back(name);
  }
  return names;
}

void ClusterNode::SendPrivate(UserId from, std::string_view request,
                              ClusterActions* out) {
  std::string_view rest = request, name;
  auto remote = remote_names_.end();
  // A local user wins over a remote one of the same name. The lookup is skipped then, and the room
  // delivers the line.
  if (Cut(&rest, '|', &name) && !name.empty() && !room_.IdOf(name)) {
    remote = remote_names_.find(std::string(name));
  }
  if (remote == remote_names_.end()) {
    // Local, or no such user anywhere: the room answers as alone.
    room_.Handle(from, std::string(kPrivatePrefix) + std::string(request),
                 &out->lines);
    return;
  }
  if (link_ != Link::kUp) {
    out->lines.push_back(
        {from, "not sent to " + std::string(name) + ": " + kOutOfTouch + "\n"});
    return;
  }
  Send({"PUBLISH", prefix_ + "node:" + remote->second,
        Envelope("to", std::string(name) + "|" + locals_[from].name + "|" +
                           std::string(rest))},
       Pending{}, out);
}

void ClusterNode::Rename(UserId id, const std::string& name,
                         ClusterActions* out) {
  Local& local = locals_[id];
  if (!ChatRoom::NameProblem(name).empty() || name == local.name ||
      room_.IdOf(name)) {
    // Refused here already: the room says why.
    room_.Handle(id, std::string(kRenamePrefix) + name, &out->lines);
    return;
  }
  // Only a shortcut from what we have heard so far; the script's answer decides, since another
  // node may take the name at the same moment.
  if (remote_names_.count(name)) {
    out->lines.push_back({id, "name " + name + " is taken\n"});
    return;
  }
  if (link_ != Link::kUp) {
    out->lines.push_back({id, "name not changed: " + std::string(kOutOfTouch) +
                                  "; try again later\n"});
    return;
  }
  // Commands run in order: a rename right after the claim of the name
  // a user came with follows that claim.
  if (local.renaming) {
    out->lines.push_back(
        {id, "name not changed: your last rename is still under way\n"});
    return;
  }
  // Keeps SendRefresh() away from the old name, and a second rename from starting with an old name
  // that is about to change.
  local.renaming = true;
  ++version_;
  Pending p;
  p.kind = Pending::kRename;
  p.user = id;
  p.name = name;
  Send({"EVAL", kRenameScript, "0", prefix_, token_, name, local.name,
        Millis(options_.name_ttl), std::to_string(version_), prefix_ + "all",
        Envelope("ren", local.name + "|" + name)},
       std::move(p), out);
}

void ClusterNode::NameLost(UserId id, ClusterActions* out) {
  Local& local = locals_[id];
  std::string old = local.name;
  std::string name = local.address;
  // The plain address comes first, then numbered forms: with address "a" just lost and "a#2" in
  // use at a peer, the result is "a#3".
  for (int n = 2; name == old || Taken(name); ++n) {
    name = local.address + "#" + std::to_string(n);
  }
  out->lines.push_back({id, "your name " + old +
                                " belongs to another user of the room now; "
                                "you are named after your address instead\n"});
  room_.SetName(id, name, &out->lines);
  local.name = name;
  local.claim = Claim::kNone;
  ++version_;
  // The others may still know the user by the old name.
  if (link_ == Link::kUp) SendClaim(id, Envelope("ren", old + "|" + name), out);
}

std::string ClusterNode::FreeName(const std::string& base) const {
  std::string name = base;
  // An empty base is never used as it is: it becomes "#2", or the next free number.
  for (int n = 2; name.empty() || Taken(name); ++n) {
    name = base + "#" + std::to_string(n);
  }
  return name;
}

bool ClusterNode::Taken(const std::string& name) const {
  return room_.IdOf(name) != 0 || remote_names_.count(name) != 0;
}

void ClusterNode::Send(std::vector<std::string> words, Pending pending,
                       ClusterActions* out) {
  uint64_t id = 0;  // no answer wanted
  if (pending.kind != Pending::kOther) {
    id = next_command_++;
    pending_.emplace(id, std::move(pending));
  }
  out->commands.push_back({id, std::move(words)});
}

// Callers raise version_ before building the announcement, so that the script's argument and the
// envelope carry the same number.
void ClusterNode::SendClaim(UserId id, std::string announcement,
                            ClusterActions* out) {
  Local& local = locals_[id];
  local.claim = Claim::kPending;
  Pending p;
  p.kind = Pending::kClaim;
  p.user = id;
  p.name = local.name;
  Send({"EVAL", kClaimScript, "0", prefix_, token_, local.name,
        Millis(options_.name_ttl), std::to_string(version_), prefix_ + "all",
        std::move(announcement)},
       std::move(p), out);
}

void ClusterNode::SendRelease(const std::string& name, ClusterActions* out) {
  // First, because both the script's argument and the envelope below carry the new number.
  ++version_;
  Send({"EVAL", kReleaseScript, "0", prefix_, token_, name,
        std::to_string(version_), prefix_ + "all", Envelope("left", name)},
       Pending{}, out);
}

void ClusterNode::SendRefresh(ClusterActions* out) {
  Pending p;
  p.kind = Pending::kRefresh;
  std::vector<std::string> words = {"EVAL",
                                    kRefreshScript,
                                    "0",
                                    prefix_,
                                    token_,
                                    Millis(options_.name_ttl),
                                    std::to_string(version_)};
  // Names whose claim or rename is on its way are settled by its answer.
  for (auto& [id, local] : locals_) {
    if (local.renaming || local.claim == Claim::kPending) continue;
    // A name without a claim is claimed by the refresh itself. A held one stays kHeld meanwhile,
    // so Leave() can release it at once instead of waiting for the answer.
    if (local.claim == Claim::kNone) local.claim = Claim::kPending;
    p.refreshed.emplace_back(id, local.name);
    words.push_back(local.name);
  }
  Send(std::move(words), std::move(p), out);
}

void ClusterNode::SendHeartbeat(ClusterActions* out) {
  Send({"PUBLISH", prefix_ + "all", Envelope("hb", "")}, Pending{}, out);
}

std::string ClusterNode::Envelope(std::string_view kind,
                                  std::string_view payload) {
  // Reads like "n1/0000000000000001 5 join 3 ann". The space after the version stays even with an
  // empty payload, as in a heartbeat, because Message() needs it for its fourth cut.
  return token_ + " " + std::to_string(++seq_) + " " + std::string(kind) + " " +
         std::to_string(version_) + " " + std::string(payload);
}
