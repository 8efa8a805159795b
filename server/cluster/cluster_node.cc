#include "server/cluster/cluster_node.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <set>
#include <utility>

#include "server/cluster/payload.h"
#include "server/rules/replies.h"

namespace {

std::string Hex(uint64_t n) {
  char buffer[17];
  std::snprintf(buffer, sizeof buffer, "%016" PRIx64, n);
  return buffer;
}

std::string Millis(ClusterTiming::ms d) { return std::to_string(d.count()); }

// After a reconnection the log is read again from this many entries
// back (a new primary may lack the last ones), in reads of this many
// more.
constexpr uint64_t kReadBack = 1000;
constexpr uint64_t kReadBatch = 1000;

// How long lines wait at most for the answer to the batch before them,
// when Redis or this machine is slow to answer: then two go at once.
// Shorter made batches too small for Redis's time per line when many
// send at once (`make bench-load`: a fifth of this cost Redis half as
// much again a line at 100 receivers and 10 senders), and the median
// line was no later.
constexpr std::chrono::milliseconds kBatchWait(1);


Outbox::Limits OutboxLimits(const ClusterTiming& timing) {
  Outbox::Limits limits;
  limits.wait = timing.line_wait;
  return limits;
}

}  // namespace

ClusterNode::ClusterNode(Options options)
    : options_(std::move(options)),
      token_(options_.node + "/" + Hex(options_.incarnation)),
      rules_(options_.presence),
      link_(options_.timing, options_.random),
      commands_(options_.room, token_, options_.timing.name_ttl,
                options_.history),
      names_(token_, &commands_, &rules_.roster()),
      log_(std::min(kReadBack, options_.history), kReadBatch),
      outbox_(OutboxLimits(options_.timing)) {
  if (options_.wall_ms) names_.StampLines(options_.wall_ms);
}

std::string ClusterNode::NodeOf(const std::string& name) const {
  const std::string* token = peers_.Owner(name);
  if (token == nullptr) return "";
  return token->substr(0, token->rfind('/'));
}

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
  // Nobody could be heard while we were away, and the others may still
  // be waiting out their back-off before they try again: every peer gets
  // that long, then the usual silence, before it counts as gone. Else a
  // Redis restart would announce every user of a slower node as left,
  // then joined.
  peers_.HeardAllAt(now + options_.timing.backoff_max);
  // Redis may have been emptied meanwhile: should the log be gone, the
  // first node to find it so makes a new epoch.
  commands_.NewEpoch(token_ + "#" + std::to_string(++connections_));
  commands_.Connected(out);
  // Our lines go first, in the order said, with their old numbers; then
  // what changed among our users meanwhile.
  for (std::string& message :
       outbox_.Resend(now, [this](const Outbox::Line&line, uint64_t*seq) {
         return names_.SealLine(line, seq);
       })) {
    commands_.Append(std::move(message), out);
  }
  names_.Up(out);
  SendHeartbeat(out);
  // Then what we missed; whatever comes after it is rung in order.
  RoomLog::Read read = log_.Connected();
  commands_.Read(read.epoch, read.from, read.count, out);
  next_heartbeat_ = now + options_.timing.heartbeat;
  next_refresh_ = now + options_.timing.name_ttl / 3;
}

void ClusterNode::Down(Clock::time_point now, const std::string& why,
                       ClusterActions* out, bool refused) {
  std::string log;
  if (!link_.Down(now, why, &log, refused)) return;
  if (!log.empty()) out->log.push_back(log);
  log_.Lost();
  outbox_.Lost(now);
  for (const Pending& p : commands_.Abandon()) {
    if (p.kind == Pending::kLoad) {
      if (PeerTable::Peer* peer = peers_.Find(p.token)) peer->loading = false;
    } else if (names_.Abandoned(p)) {
      rules_.Renamed(p.user, p.name, RenameAnswer::kOutOfTouch, &out->lines);
    }
  }
}

void ClusterNode::Message(Clock::time_point now, std::string_view channel,
                          std::string_view payload, ClusterActions* out) {
  if (!link_.up()) return;
  if (commands_.IsLog(channel)) {
    std::string_view epoch;
    uint64_t first = 0;
    std::vector<std::string_view> messages;
    if (ClusterCommands::ReadRing(payload, &epoch, &first, &messages)) {
      Apply(now, log_.Rung(epoch, first, messages), out);
    }
    return;
  }
  Envelope e;
  if (!ParseEnvelope(payload, &e)) return;
  if (e.kind != Envelope::kHeartbeat) {
    // Redis could not write it in the log: late, but once.
    if (std::optional<Envelope> fresh = log_.Unordered(payload)) {
      OnEntry(now, *fresh, out);
    }
    return;
  }
  if (e.token != token_) {
    OnPeerMessage(now, e, out);
    return;
  }
  link_.OwnHeartbeat(now);
  // Our heartbeat is back, so the channel works: whoever has been
  // silent for long enough meanwhile is gone.
  for (const std::string& t :
       peers_.SilentSince(now - options_.timing.silence)) {
    Reap(t, "no heartbeat for " + Millis(options_.timing.silence) + " ms", out);
  }
}

void ClusterNode::Apply(Clock::time_point now, const RoomLog::Step& step,
                        ClusterActions* out) {
  if (step.missed) {
    rules_.Missed(&out->lines);
    out->log.push_back("cluster: lines of the room's log were lost to us (" +
                       step.why + ")");
  }
  for (const Envelope& e : step.fresh) OnEntry(now, e, out);
  if (step.read) {
    commands_.Read(step.read->epoch, step.read->from, step.read->count, out);
  }
}

void ClusterNode::OnEntry(Clock::time_point now, const Envelope& e,
                          ClusterActions* out) {
  if (e.token != token_) {
    OnPeerMessage(now, e, out);
    return;
  }
  // Our own joins and renames were told here when they were made.
  for (const Outbox::Line& line : outbox_.Back(e.seq, now)) {
    DeliverHere(line, out);
  }
}

void ClusterNode::DeliverHere(const Outbox::Line& line, ClusterActions* out) {
  // A private line is for a user elsewhere: nobody here hears it.
  if (line.to.empty()) {
    rules_.SaidBack(line.user, line.from, line.text, &out->lines);
  }
}

void ClusterNode::OnPeerMessage(Clock::time_point now, const Envelope& e,
                                ClusterActions* out) {
  if (e.kind == Envelope::kHeartbeat) {
    // The same node under a new incarnation was restarted: the users of
    // the old one are gone, at once. Only a heartbeat tells which
    // incarnation lives: the log may bring an old one's entries late.
    for (const std::string& t : peers_.Restarted(e.token)) {
      Reap(t, "restarted", out);
    }
    PeerTable::Peer& peer = peers_.See(now, e.token);
    // While the log is read, the changes it brings come first.
    if (e.version != peer.version && !log_.reading()) Load(e.token, out);
    return;
  }
  peers_.See(now, e.token);
  if (e.kind == Envelope::kPublic) {
    payload::Public p;
    if (payload::Decode(e.payload, &p)) {
      rules_.SaidElsewhere(p.from, p.text, &out->lines);
      if (p.sent_ms != 0 && options_.wall_ms) {
        // The clocks' skew is in it; a clock behind the sender's reads 0.
        uint64_t at = options_.wall_ms();
        out->line_times.push_back(at > p.sent_ms ? double(at - p.sent_ms) / 1e3
                                                 : 0.0);
      }
    }
    return;
  }
  if (e.kind == Envelope::kPrivate) {
    payload::Private p;
    if (payload::Decode(e.payload, &p)) {
      rules_.PrivateFromElsewhere(p.to, p.from, p.text, &out->lines);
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
  std::set<std::string> names = peers_.Forget(token);
  size_t elsewhere = peers_.NameCount() + names.size();
  for (const std::string& name : names) {
    rules_.LeftElsewhere(name, --elsewhere, &out->lines);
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
  if (commands_.Retried(id, reply, out)) return;
  std::optional<Pending> p = commands_.Answered(id);
  if (reply.type == RedisReply::kError) {
    Refused(reply.text, out);
  } else if (p && p->kind != Pending::kLoad && p->kind != Pending::kRead &&
             p->kind != Pending::kAppend && !refusals_.empty()) {
    refusals_.clear();
    out->log.push_back("redis: changes to names accepted again");
  }
  if (!p) return;
  switch (p->kind) {
    case Pending::kClaim:
      if (names_.Claimed(*p, reply, out)) NameLost(p->user, out);
      break;
    case Pending::kRename:
      if (std::optional<RenameAnswer> a = names_.Renamed(*p, reply, out)) {
        rules_.Renamed(p->user, p->name, *a, &out->lines);
      }
      break;
    case Pending::kRefresh:
      names_.Refreshed(
          *p, reply, [&](UserId user) { NameLost(user, out); }, out);
      break;
    case Pending::kLoad:
      Loaded(p->token, reply, out);
      break;
    case Pending::kAppend:
      break;  // the next batch goes at the round's end
    case Pending::kRead: {
      std::string epoch;
      uint64_t head = 0, from = 0;
      std::vector<RoomLog::Entry> entries;
      if (ClusterCommands::ReadLogAnswer(reply, &epoch, &head, &from,
                                         &entries)) {
        Apply(now, log_.Answer(epoch, head, from, entries), out);
      } else {
        // Not an answer we can read: the link is no use as it is.
        out->drop = true;
        Down(now, "the room's log could not be read", out);
      }
      break;
    }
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

void ClusterNode::Tick(Clock::time_point now, ClusterActions* out) {
  // Lines that waited too long for Redis: the users here hear them, and
  // their senders are told that the others did not.
  for (const Outbox::Line& line : outbox_.Expire(now, link_.up())) {
    DeliverHere(line, out);
    if (!rules_.roster().Has(line.user)) continue;
    out->lines.push_back({line.user, line.to.empty()
                                         ? reply::NotSent()
                                         : reply::PrivateOutOfTouch(line.to)});
  }
  // Each node sums up for its own users what it knows of, room-wide: one
  // summary per node, whatever the others do and whether Redis is there.
  rules_.Tick(now, peers_.NameCount(), &out->lines);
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
    names_.Refresh(out);
    next_refresh_ = now + options_.timing.name_ttl / 3;
  }
}

void ClusterNode::EndRound(Clock::time_point now, ClusterActions* out) {
  if (commands_.batched() == 0) return;
  if (commands_.appending() && now - last_batch_ < kBatchWait) return;
  Flush(out);
  last_batch_ = now;
}

void ClusterNode::Flush(ClusterActions* out) { commands_.Flush(out); }

ClusterNode::Clock::time_point ClusterNode::NextTick() const {
  Clock::time_point next = link_.NextCheck();
  if (link_.up()) next = std::min({next_heartbeat_, next_refresh_, next});
  if (std::optional<Clock::time_point> e = outbox_.NextExpiry()) {
    next = std::min(next, *e);
  }
  std::optional<Clock::time_point> summary = rules_.NextTick();
  return summary ? std::min(next, *summary) : next;
}

void ClusterNode::Tell(const std::vector<PeerChange>& changes,
                       ClusterActions* out) {
  for (const PeerChange& c : changes) {
    switch (c.kind) {
      case PeerChange::kJoined:
        rules_.JoinedElsewhere(c.name, peers_.NameCount(), &out->lines);
        break;
      case PeerChange::kLeft:
        rules_.LeftElsewhere(c.name, peers_.NameCount(), &out->lines);
        break;
      case PeerChange::kRenamed:
        rules_.RenamedElsewhere(c.name, c.new_name, &out->lines);
        break;
    }
  }
}

void ClusterNode::SendHeartbeat(ClusterActions* out) {
  commands_.Publish(names_.Seal(Envelope::kHeartbeat, ""), out);
}

void ClusterNode::Join(Clock::time_point now, UserId id,
                       std::string_view address, ClusterActions* out) {
  ClusterRest rest = Rest(now, out);
  rules_.Join(id, address, &rest, &out->lines);
}

void ClusterNode::Leave(Clock::time_point now, UserId id, ClusterActions* out) {
  ClusterRest rest = Rest(now, out);
  rules_.Leave(id, &rest, &out->lines);
}

void ClusterNode::Handle(Clock::time_point now, UserId id,
                         const Request& request, ClusterActions* out) {
  ClusterRest rest = Rest(now, out);
  rules_.Handle(id, request, &rest, &out->lines);
}

void ClusterNode::NameLost(UserId id, ClusterActions* out) {
  std::string old = rules_.roster().NameOf(id);
  rules_.LoseName(id, names_.AddressOf(id), Rest({}, out), &out->lines);
  names_.Reclaim(id, old, link_.up(), out);
}

ClusterRest ClusterNode::Rest(Clock::time_point now, ClusterActions* out) {
  return ClusterRest(peers_, link_.up(), &names_, &commands_, &outbox_, now,
                     out);
}
