/*
 * Carries out the operator's commands on the server's connections and applies the bans and mutes
 * to newcomers and their lines. A command enters Execute() through the handler set in Open(); it
 * is answered at once, or Execute() returns nothing and the answer follows later. Late answers
 * come by way of Expire(), which passes the other servers' news to Hear(), and from there to
 * Answer(). On a lone server reach_ is null and SaveBans() writes changes to ban_file_; in a
 * shared room ban_file_ stays empty and Hear() refreshes the lists. LoadBans() sets ban_file_, so
 * changes made before it are not written.
 */
#include "server/loop/operator_desk.h"

#include <algorithm>

#include "server/control/ban_file.h"
#include "server/control/control_command.h"
#include "server/control/users_answer.h"
#include "server/loop/log.h"
#include "server/loop/socket_io.h"
#include "server/rules/names.h"
#include "server/rules/replies.h"

namespace {

using namespace std::chrono_literals;

// Bans and mutes end at wall-clock times because they can outlive the process; a steady_clock
// reading would mean nothing after a restart. Rounded down to whole seconds.
MuteList::Time WallNow() {
  return std::chrono::floor<std::chrono::seconds>(
      std::chrono::system_clock::now());
}

// The IP of "IP:port" or "[IPv6]:port", as the loop names its clients.
std::optional<IpAddress> HostOf(const std::string& address) {
  std::string_view a = address;
  // An IPv6 address has colons of its own, so the bracket marks its end: in "[::1]:7000" it closes
  // at index 4, and substr(1, 3) gives "::1".
  if (!a.empty() && a.front() == '[') {
    size_t end = a.find(']');
    if (end == std::string_view::npos) return std::nullopt;
    return IpAddress::Parse(a.substr(1, end - 1));
  }
  return IpAddress::Parse(a.substr(0, a.rfind(':')));
}

constexpr char kOutOfTouch[] =
    "this server is out of touch with the rest of the room";
// A change the other servers of the room could not be told of.
constexpr char kHereOnly[] =
    "done on this server only: it is out of touch with the rest of the room";

ControlAnswer Fails(std::string text) {
  return ControlAnswer{{}, Status::Error(std::move(text))};
}

// The reason as the log gives it, or nothing for none.
std::string WithReason(const std::string& what, const std::string& reason) {
  return reason.empty() ? what : what + ": " + reason;
}

}  // namespace

// The four pointers are borrowed and must outlive the desk. reach_ is read once, so whether the
// room is shared is settled here for the desk's lifetime.
OperatorDesk::OperatorDesk(Floor* floor, UserConnections* connections,
                           Room* room, Metrics* metrics)
    : floor_(floor),
      connections_(connections),
      room_(room),
      reach_(room->Reach()),
      metrics_(metrics) {}

OperatorDesk::~OperatorDesk() = default;

Status OperatorDesk::LoadBans(const std::string& state_dir) {
  if (state_dir.empty()) return Status();
  if (reach_ != nullptr) {
    // One list for the whole room, which Redis keeps and expires: a
    // file per server would disagree with it.
    Log("bans and mutes are the room's, kept in Redis: -state-dir " +
        state_dir + " is not used for them");
    return Status();
  }
  ban_file_ = BanFilePath(state_dir);
  Status s = LoadBanFile(ban_file_, &bans_, &mutes_);
  if (!s.ok()) return s;
  // Whatever ran out while the server was down is dropped now.
  size_t mutes = mutes_.size();
  // Expired outside the condition below, where || would skip it whenever a ban had run out. The
  // file is rewritten only if something went, such as three mutes becoming two.
  mutes_.Expire(WallNow());
  if (!bans_.Expire(WallNow()).empty() || mutes_.size() != mutes) {
    return SaveBans();
  }
  return Status();
}

Status OperatorDesk::Open(Poller* poller, const std::string& path) {
  // An empty result from Execute() leaves the command waiting under its id until Answer() is
  // called with the same id.
  return control_.Open(poller, path,
                       [this](ControlSocket::Id id, const ControlCommand& c) {
                         return Execute(id, c);
                       });
}

Status OperatorDesk::OpenMetrics(Poller* poller, const std::string& address) {
  return metrics_endpoint_.Open(poller, address, [this] {
    // The gauges are set only on demand, so without this a scrape would show the figures of the
    // previous scrape or `stats`.
    Gauge();
    return metrics_->Render();
  });
}

std::optional<std::string> OperatorDesk::TurnAway(
    const std::string& address) const {
  // Gives the ban's reason, which may be empty and still means a refusal: callers must test the
  // optional, not the text. An address that does not parse matches no ban.
  std::optional<IpAddress> ip = HostOf(address);
  if (!ip) return std::nullopt;
  const BanList::Ban* ban = bans_.Match(*ip, WallNow());
  if (ban == nullptr) return std::nullopt;
  return ban->reason;
}

bool OperatorDesk::RefuseBanned(int fd, const std::string& address) {
  std::optional<std::string> reason = TurnAway(address);
  if (!reason) return false;
  metrics_->ConnectionRefused(Metrics::Refusal::kBanned);
  std::string line = reply::Banned(*reason);
  SendNow(fd, line.data(), line.size());
  // An address that comes back in a loop must not flood the log.
  Clock::time_point now = Clock::now();
  // Refusals at 0, 0.3, 0.6 and 1.2 seconds, after a quiet spell, log the first, count the next
  // two, and log the fourth with "and 2 more". The metric above counts them all.
  if (now - last_refusal_log_ < std::chrono::seconds(1)) {
    ++refusals_unlogged_;
    return true;
  }
  // The whole line has been sent by now; its last character is cut for the log alone, where more
  // text may follow.
  line.pop_back();
  Log("refuse " + address + ": " + line +
      (refusals_unlogged_ == 0 ? ""
                               : " (and " + std::to_string(refusals_unlogged_) +
                                     " more refused since the last report)"));
  last_refusal_log_ = now;
  refusals_unlogged_ = 0;
  return true;
}

// Goes through the Floor because a UserConnection exists here, while RefuseBanned() has only a
// bare descriptor to write to.
bool OperatorDesk::EjectBanned(UserConnection& c) {
  std::optional<std::string> reason = TurnAway(c.address());
  if (!reason) return false;
  metrics_->ConnectionRefused(Metrics::Refusal::kBanned);
  floor_->Eject(c, reply::Banned(*reason), WithReason("banned", *reason));
  return true;
}

bool OperatorDesk::Silences(UserId id, const Request& request,
                            std::vector<Outgoing>* out) {
  if (mutes_.size() == 0) return false;  // the usual case: no name keyed
  if (request.kind == Request::kNone || request.kind == Request::kWho) {
    return false;  // nothing of these reaches anybody else
  }
  // The key must be made with NameKey(), as in Mute(), or the lookup would miss the entry.
  std::string key = NameKey(room_->NameOf(id));
  MuteList::Time now = WallNow();
  std::optional<MuteList::Time> until = mutes_.MutedUntil(key, now);
  if (!until) return false;
  // The request is dropped whether or not the user is told; ShouldTell() decides only about the
  // notice.
  if (mutes_.ShouldTell(key, now)) {
    out->emplace_back(id, MutedText(*until) + "\n");
  }
  return true;
}

std::optional<OperatorDesk::Clock::time_point> OperatorDesk::NextDeadline()
    const {
  std::optional<Clock::time_point> next;
  for (std::optional<Clock::time_point> t :
       {control_.NextDeadline(), metrics_endpoint_.NextDeadline()}) {
    // Keeps the earlier of the two; an endpoint without a deadline does not count, and with
    // neither the result is empty.
    if (t && (!next || *t < *next)) next = t;
  }
  return next;
}

void OperatorDesk::Expire(Clock::time_point now) {
  if (reach_ != nullptr) {
    // Heard before control_.Expire(), so that an answer just gathered is given before connections
    // past their deadline are closed.
    Hear(reach_->TakeNews());
    for (double seconds : reach_->TakeLineTimes()) {
      metrics_->NodeLineTime(seconds);
    }
  }
  control_.Expire(now);
  metrics_endpoint_.Expire(now);
}

void OperatorDesk::Answer(ControlSocket::Id id, const ControlAnswer& answer) {
  control_.Answer(id, answer);
}

std::optional<ControlAnswer> OperatorDesk::Execute(
    ControlSocket::Id id, const ControlCommand& command) {
  // The command must come with the fields its kind needs: the mask for a ban or its lifting and
  // the duration for a mute are dereferenced without a test.
  switch (command.kind) {
    case ControlCommand::kUsers:
      return Users(id, command.pattern);
    case ControlCommand::kKick:
      return Kick(id, command.name, command.text);
    case ControlCommand::kBan:
      return Ban(command);
    case ControlCommand::kUnban:
      return Unban(*command.mask);
    case ControlCommand::kBans:
      return bans_.Answer(WallNow());
    case ControlCommand::kMute:
      return Mute(command.name, *command.duration);
    case ControlCommand::kSay:
      return Say(command.text);
    case ControlCommand::kStats:
      return Stats();
  }
  return Fails("unknown command");
}

std::vector<UserFacts> OperatorDesk::UsersHere(
    const std::string& pattern) const {
  std::string node = reach_ ? reach_->NodeName() : "";
  std::vector<UserFacts> users;
  for (const auto& [id, c] : *connections_) {
    if (!c->in_room()) continue;
    std::string name = room_->NameOf(id);
    if (name.empty()) continue;
    // An empty pattern lists everybody in the room.
    if (!pattern.empty() && !PatternMatches(pattern, name)) continue;
    users.push_back({name, c->address(), node, c->since(), c->lines_sent(),
                     c->backlog(), c->held()});
  }
  return users;
}

std::optional<ControlAnswer> OperatorDesk::Users(ControlSocket::Id id,
                                                 const std::string& pattern) {
  std::vector<UserFacts> here = UsersHere(pattern);
  if (reach_ == nullptr) return UsersAnswer(std::move(here), pattern);
  if (!reach_->InTouch()) {
    ControlAnswer answer = UsersAnswer(std::move(here), pattern);
    // The operator still gets the local users, with an error status to show that the list is
    // partial. One side of the + must be a std::string, as two character arrays cannot be added.
    answer.status =
        Status::Error(kOutOfTouch + std::string(": its own users only"));
    return answer;
  }
  // awaited_ takes the local users and gives the number of the question, so the wait is on record
  // before the question goes out. Hear() completes it.
  reach_->Ask(awaited_.Users(id, std::move(here), pattern), pattern, "", "");
  return std::nullopt;
}

bool OperatorDesk::KickHere(const std::string& name,
                            const std::string& reason) {
  UserId id = room_->IdOf(name);
  auto it = connections_->find(id);
  // Id 0 means that nobody has the name. A connection that is not in the room counts as no user
  // either.
  if (id == 0 || it == connections_->end() || !it->second->in_room()) {
    return false;
  }
  // Logged first, while the connection and its address are still there to read.
  Log(WithReason("kick " + name + " " + it->second->address(), reason));
  floor_->Eject(*it->second, reply::Kicked(reason),
                WithReason("kicked by an operator", reason));
  return true;
}

std::optional<ControlAnswer> OperatorDesk::Kick(ControlSocket::Id id,
                                                const std::string& name,
                                                const std::string& reason) {
  // A user on this server is kicked without asking anybody, so it works out of touch too.
  if (KickHere(name, reason)) return ControlAnswer{};
  std::string node = reach_ ? reach_->NodeOf(name) : "";
  if (node.empty()) return Fails("no user called " + name);
  if (!reach_->InTouch()) return Fails(kOutOfTouch);
  // The user's server logs the kick itself; this says who asked.
  Log(WithReason("kick " + name + " on " + node, reason));
  // The name must not be empty: the receiving Hear() takes a question with an empty kick for a
  // `users` question.
  reach_->Ask(awaited_.Kick(id), "", name, reason);
  return std::nullopt;
}

ControlAnswer OperatorDesk::Ban(const ControlCommand& command) {
  const AddressMask& mask = *command.mask;
  MuteList::Time now = WallNow();
  // Added before EjectBanned(), which looks for matches in bans_ and would otherwise miss the new
  // ban.
  bans_.Add(mask, now, command.duration, command.text);
  Log(WithReason("ban " + mask.Text(), command.text));
  Status saved = SaveBans();
  EjectBanned();
  if (reach_ != nullptr) {
    reach_->Ban(mask.Text(), now, command.duration, command.text);
    if (!reach_->InTouch()) return Fails(kHereOnly);
  }
  // In force either way; the operator must know it will not outlive
  // a restart.
  if (!saved.ok()) return Fails("banned, but not kept: " + saved.message());
  return ControlAnswer{};
}

void OperatorDesk::EjectBanned() {
  // Collected first and ejected afterwards, so that whatever Eject() does to the connections
  // cannot upset the walk over the map. The reasons are copied for the same walk to end before
  // use.
  std::vector<std::pair<UserConnection*, std::string>> matching;
  MuteList::Time now = WallNow();
  for (const auto& [id, c] : *connections_) {
    std::optional<IpAddress> ip = HostOf(c->address());
    const BanList::Ban* ban = ip ? bans_.Match(*ip, now) : nullptr;
    // Connections already ending are left out, so they are not sent a second last line.
    if (ban != nullptr && c->phase() < UserConnection::kEnding) {
      matching.emplace_back(c.get(), ban->reason);
    }
  }
  for (const auto& [c, reason] : matching) {
    floor_->Eject(*c, reply::Banned(reason), WithReason("banned", reason));
  }
}

ControlAnswer OperatorDesk::Unban(const AddressMask& mask) {
  // A mask that is not in this server's list fails here, before the room is told anything.
  if (!bans_.Lift(mask)) return Fails("no ban of " + mask.Text());
  Log("unban " + mask.Text());
  if (reach_ != nullptr) {
    reach_->Unban(mask.Text());
    if (!reach_->InTouch()) return Fails(kHereOnly);
  }
  Status saved = SaveBans();
  if (!saved.ok()) return Fails("lifted, but not kept: " + saved.message());
  return ControlAnswer{};
}

ControlAnswer OperatorDesk::Mute(const std::string& name,
                                 std::chrono::seconds length) {
  UserId id = room_->IdOf(name);
  // A user on another server has no id here, so the name is taken as typed; a local one is looked
  // up in the room's own spelling.
  bool elsewhere =
      id == 0 && reach_ != nullptr && !reach_->NodeOf(name).empty();
  if (id == 0 && !elsewhere) return Fails("no user called " + name);
  MuteList::Time now = WallNow();
  mutes_.Expire(now);
  std::string real = elsewhere ? name : room_->NameOf(id);
  mutes_.Mute(NameKey(real), now + length);
  Log("mute " + real + " until " + TimeText(now + length));
  if (reach_ != nullptr) {
    reach_->Mute(NameKey(real), now + length, length);
    // Returning before SaveBans() loses nothing: in a shared room ban_file_ is empty and saving
    // does nothing.
    if (!reach_->InTouch()) return Fails(kHereOnly);
  }
  Status saved = SaveBans();
  if (!saved.ok()) return Fails("muted, but not kept: " + saved.message());
  return ControlAnswer{};
}

ControlAnswer OperatorDesk::Say(const std::string& text) {
  SayHere(text);
  Log("say " + text);
  if (reach_ != nullptr) {
    // The other servers pass this to SayHere(), not to Say(), so the text is not sent round again.
    reach_->Say(text);
    if (!reach_->InTouch()) return Fails(kHereOnly);
  }
  return ControlAnswer{};
}

void OperatorDesk::SayHere(const std::string& text) {
  Message line = MakeMessage(reply::FromOperator(text));
  std::vector<Outgoing> out;
  for (const auto& [id, c] : *connections_) {
    if (c->in_room()) out.emplace_back(id, line);
  }
  floor_->DeliverFromDesk(&out);
}

ControlAnswer OperatorDesk::Stats() {
  Gauge();
  return metrics_->Stats();
}

void OperatorDesk::Gauge() {
  size_t users = 0;
  for (const auto& [id, c] : *connections_) users += c->in_room() ? 1 : 0;
  metrics_->SetConnections(connections_->size());
  metrics_->SetUsers(users);
  if (reach_ == nullptr) return;
  metrics_->SetRedisUp(reach_->InTouch());
  // Counts up one by one to the reach's total: with 2 told and 5 reported, the metric is raised
  // three times, and the next call adds nothing.
  for (; reconnections_told_ < reach_->Reconnections(); ++reconnections_told_) {
    metrics_->RedisReconnected();
  }
}

void OperatorDesk::Hear(OperatorReach::News news) {
  MuteList::Time now = WallNow();
  if (news.read) {
    // The room's list replaces ours; each ends when Redis drops it.
    BanList bans;
    for (const OperatorReach::SharedBan& b : news.bans) {
      std::string error;
      std::optional<AddressMask> mask = AddressMask::Parse(b.mask, &error);
      if (!mask) continue;  // not written by a server
      std::optional<BanList::Time> until;
      if (b.left)
        until = now + std::chrono::ceil<std::chrono::seconds>(*b.left);
      bans.Restore({*mask, b.since, until, b.reason});
    }
    // Replaced whole, so a ban lifted on another server ends here too. The new list must be in
    // place before EjectBanned() matches against it.
    bans_ = std::move(bans);
    EjectBanned();
    for (const OperatorReach::SharedMute& m : news.mutes) {
      // Ends when Redis drops it, whatever this clock says; one told
      // already is not told again at every reading.
      MuteList::Time until =
          now + std::chrono::ceil<std::chrono::seconds>(m.left);
      std::optional<MuteList::Time> known = mutes_.MutedUntil(m.key, now);
      // Rounding moves the computed end by a second between readings: for an end at 100.5, a
      // reading at 40.2 gives 40 + 61 = 101, and one at 40.5 gives 40 + 60 = 100. Within two
      // seconds the known entry stands.
      if (!known || *known + 2s < until || until + 2s < *known) {
        mutes_.Mute(m.key, until);
      }
    }
  }
  for (const OperatorReach::Question& q : news.questions) {
    // A `users` question is answered even with an empty list; a kick is answered only by the
    // server that found the user.
    if (q.kick.empty()) {
      reach_->Tell(q.ask, UsersHere(q.pattern));
    } else if (KickHere(q.kick, q.reason)) {
      reach_->Tell(q.ask, {});
    }
  }
  for (const std::string& text : news.says) SayHere(text);
  for (const OperatorReach::Gathered& g : news.gathered) {
    if (auto answer = awaited_.Gathered(g))
      Answer(answer->first, answer->second);
  }
}

Status OperatorDesk::SaveBans() {
  if (ban_file_.empty()) return Status();
  // Expired entries are dropped first, so they do not reach the file.
  bans_.Expire(WallNow());
  mutes_.Expire(WallNow());
  return SaveBanFile(ban_file_, bans_, mutes_);
}
