#include "server/loop/operator_desk.h"

#include <sys/epoll.h>

#include <algorithm>
#include <cstdlib>

#include "server/control/ban_file.h"
#include "server/control/users_answer.h"
#include "server/loop/listener.h"
#include "server/loop/log.h"
#include "server/loop/poller.h"
#include "server/loop/socket_io.h"
#include "server/rules/names.h"
#include "server/rules/replies.h"

namespace {

MuteList::Time WallNow() {
  return std::chrono::floor<std::chrono::seconds>(
      std::chrono::system_clock::now());
}

// The IP of "IP:port" or "[IPv6]:port", as the loop names its clients.
std::optional<IpAddress> HostOf(const std::string& address) {
  std::string_view a = address;
  if (!a.empty() && a.front() == '[') {
    size_t end = a.find(']');
    if (end == std::string_view::npos) return std::nullopt;
    return IpAddress::Parse(a.substr(1, end - 1));
  }
  return IpAddress::Parse(a.substr(0, a.rfind(':')));
}

ControlAnswer Fails(std::string text) {
  return ControlAnswer{{}, Status::Error(std::move(text))};
}

// The reason as the log gives it, or nothing for none.
std::string WithReason(const std::string& what, const std::string& reason) {
  return reason.empty() ? what : what + ": " + reason;
}

}  // namespace

OperatorDesk::OperatorDesk(Floor* floor, UserConnections* connections,
                           const Room* room, Metrics* metrics)
    : floor_(floor),
      connections_(connections),
      room_(room),
      metrics_(metrics) {}

OperatorDesk::~OperatorDesk() = default;

Status OperatorDesk::LoadBans(const std::string& state_dir) {
  if (state_dir.empty()) return Status();
  ban_file_ = BanFilePath(state_dir);
  Status s = LoadBanFile(ban_file_, &bans_);
  if (!s.ok()) return s;
  // Whatever ran out while the server was down is dropped now.
  if (!bans_.Expire(WallNow()).empty()) return SaveBans();
  return Status();
}

Status OperatorDesk::Open(Poller* poller, const std::string& path) {
  poller_ = poller;
  Status s = ControlSocket::Open(path, &socket_);
  if (!s.ok()) return s;
  return poller_->Add(
      socket_->listen_fd(), EPOLLIN, [this](uint32_t) { OnListener(); },
      &listener_);
}

Status OperatorDesk::ParseMetricsAddress(const std::string& address,
                                         std::string* ip, int64_t* port) {
  size_t colon = address.rfind(':');
  *ip = address.substr(0, colon == std::string::npos ? 0 : colon);
  if (ip->size() >= 2 && ip->front() == '[' && ip->back() == ']') {
    *ip = ip->substr(1, ip->size() - 2);
  }
  char* end = nullptr;
  const char* port_text =
      colon == std::string::npos ? "" : address.c_str() + colon + 1;
  *port = std::strtol(port_text, &end, 10);
  if (colon == std::string::npos || !IpAddress::Parse(*ip) ||
      *port_text == '\0' || *end != '\0' || *port < 0 || *port > 65535) {
    return Status::Error("-metrics " + address +
                         ": need a numeric IP address and a port, such as "
                         "127.0.0.1:9464");
  }
  return Status();
}

Status OperatorDesk::OpenMetrics(Poller* poller, const std::string& address) {
  poller_ = poller;
  std::string ip;
  int64_t port = 0;
  Status s = ParseMetricsAddress(address, &ip, &port);
  if (!s.ok()) return s;
  UniqueFd listener;
  std::string bound;
  s = Listen(ip, port, &listener, &bound);
  if (!s.ok()) return s;
  responder_ = std::make_unique<MetricsResponder>(std::move(listener), [this] {
    Gauge();
    return metrics_->Render();
  });
  s = poller_->Add(
      responder_->listen_fd(), EPOLLIN,
      [this](uint32_t) { OnScrapeListener(); }, &scrape_listener_);
  if (s.ok()) Log("metrics on " + bound);
  return s;
}

void OperatorDesk::OnScrapeListener() {
  for (MetricsResponder::Id id : responder_->Accept(Clock::now())) {
    // Edge-triggered both ways, as for the control socket.
    Status s = poller_->Add(
        responder_->fd(id), EPOLLIN | EPOLLOUT | EPOLLET,
        [this, id](uint32_t) { OnScrape(id); }, &scrapes_[id]);
    if (!s.ok()) Log("metrics: " + s.message());
    OnScrape(id);
  }
}

void OperatorDesk::OnScrape(MetricsResponder::Id id) {
  if (responder_->OnReady(id)) scrapes_.erase(id);
}

std::optional<std::string> OperatorDesk::TurnAway(
    const std::string& address) const {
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
  if (now - last_refusal_log_ < std::chrono::seconds(1)) {
    ++refusals_unlogged_;
    return true;
  }
  line.pop_back();
  Log("refuse " + address + ": " + line +
      (refusals_unlogged_ == 0 ? ""
                               : " (and " + std::to_string(refusals_unlogged_) +
                                     " more refused since the last report)"));
  last_refusal_log_ = now;
  refusals_unlogged_ = 0;
  return true;
}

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
  std::string key = NameKey(room_->NameOf(id));
  MuteList::Time now = WallNow();
  std::optional<MuteList::Time> until = mutes_.MutedUntil(key, now);
  if (!until) return false;
  if (mutes_.ShouldTell(key, now)) {
    out->emplace_back(id, MutedText(*until) + "\n");
  }
  return true;
}

std::optional<OperatorDesk::Clock::time_point> OperatorDesk::NextDeadline()
    const {
  std::optional<Clock::time_point> next;
  for (std::optional<Clock::time_point> t :
       {socket_ ? socket_->NextDeadline() : std::nullopt,
        responder_ ? responder_->NextDeadline() : std::nullopt}) {
    if (t && (!next || *t < *next)) next = t;
  }
  return next;
}

void OperatorDesk::Expire(Clock::time_point now) {
  if (socket_) {
    for (ControlSocket::Id id : socket_->Expire(now)) exchanges_.erase(id);
  }
  if (responder_) {
    for (MetricsResponder::Id id : responder_->Expire(now)) scrapes_.erase(id);
  }
}

void OperatorDesk::OnListener() {
  for (ControlSocket::Id id : socket_->Accept(Clock::now())) Watch(id);
}

void OperatorDesk::Watch(ControlSocket::Id id) {
  // Edge-triggered, both ways at once: OnReady does all the socket
  // allows each time, so the watch never changes.
  Channel& channel = exchanges_[id];
  Status s = poller_->Add(
      socket_->fd(id), EPOLLIN | EPOLLOUT | EPOLLET,
      [this, id](uint32_t) { OnReady(id); }, &channel);
  if (!s.ok()) {
    Log("control: " + s.message());
    if (socket_->Answer(id, Fails(s.message()))) exchanges_.erase(id);
    return;
  }
  OnReady(id);  // the command may have come with the connection
}

void OperatorDesk::OnReady(ControlSocket::Id id) {
  for (;;) {
    ControlSocket::Event event = socket_->OnReady(id);
    switch (event.kind) {
      case ControlSocket::Event::kNothing:
        return;
      case ControlSocket::Event::kClosed:
        exchanges_.erase(id);  // its channel, run by now, goes after the round
        return;
      case ControlSocket::Event::kCommand: {
        ControlCommand command;
        Status s = ParseControlCommand(event.line, &command);
        Answer(id, s.ok() ? Execute(command) : ControlAnswer{{}, s});
        return;
      }
    }
  }
}

void OperatorDesk::Answer(ControlSocket::Id id, const ControlAnswer& answer) {
  if (socket_->Answer(id, answer)) exchanges_.erase(id);
}

ControlAnswer OperatorDesk::Execute(const ControlCommand& command) {
  switch (command.kind) {
    case ControlCommand::kUsers:
      return Users(command.pattern);
    case ControlCommand::kKick:
      return Kick(command.name, command.text);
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

ControlAnswer OperatorDesk::Users(const std::string& pattern) {
  std::vector<UserFacts> users;
  for (const auto& [id, c] : *connections_) {
    if (!c->in_room()) continue;
    std::string name = room_->NameOf(id);
    if (name.empty()) continue;
    users.push_back({name, c->address(), "", c->since(), c->lines_sent(),
                     c->backlog(), c->held()});
  }
  return UsersAnswer(std::move(users), pattern);
}

ControlAnswer OperatorDesk::Kick(const std::string& name,
                                 const std::string& reason) {
  UserId id = room_->IdOf(name);
  auto it = connections_->find(id);
  if (id == 0 || it == connections_->end() || !it->second->in_room()) {
    return Fails("no user called " + name);
  }
  Log(WithReason("kick " + name + " " + it->second->address(), reason));
  floor_->Eject(*it->second, reply::Kicked(reason),
                WithReason("kicked by an operator", reason));
  return ControlAnswer{};
}

ControlAnswer OperatorDesk::Ban(const ControlCommand& command) {
  const AddressMask& mask = *command.mask;
  bans_.Add(mask, WallNow(), command.duration, command.text);
  Log(WithReason("ban " + mask.Text(), command.text));
  Status saved = SaveBans();
  std::vector<UserConnection*> matching;
  for (const auto& [id, c] : *connections_) {
    std::optional<IpAddress> ip = HostOf(c->address());
    if (ip && mask.Matches(*ip) && c->phase() < UserConnection::kEnding) {
      matching.push_back(c.get());
    }
  }
  for (UserConnection* c : matching) {
    floor_->Eject(*c, reply::Banned(command.text),
                  WithReason("banned", command.text));
  }
  // In force either way; the operator must know it will not outlive
  // a restart.
  if (!saved.ok()) return Fails("banned, but not kept: " + saved.message());
  return ControlAnswer{};
}

ControlAnswer OperatorDesk::Unban(const AddressMask& mask) {
  if (!bans_.Lift(mask)) return Fails("no ban of " + mask.Text());
  Log("unban " + mask.Text());
  Status saved = SaveBans();
  if (!saved.ok()) return Fails("lifted, but not kept: " + saved.message());
  return ControlAnswer{};
}

ControlAnswer OperatorDesk::Mute(const std::string& name,
                                 std::chrono::seconds length) {
  UserId id = room_->IdOf(name);
  if (id == 0) return Fails("no user called " + name);
  MuteList::Time now = WallNow();
  mutes_.Expire(now);
  std::string real = room_->NameOf(id);
  mutes_.Mute(NameKey(real), now + length);
  Log("mute " + real + " until " + TimeText(now + length));
  return ControlAnswer{};
}

ControlAnswer OperatorDesk::Say(const std::string& text) {
  Message line = MakeMessage(reply::FromOperator(text));
  std::vector<Outgoing> out;
  for (const auto& [id, c] : *connections_) {
    if (c->in_room()) out.emplace_back(id, line);
  }
  Log("say " + text);
  floor_->DeliverFromDesk(&out);
  return ControlAnswer{};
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
}

Status OperatorDesk::SaveBans() {
  if (ban_file_.empty()) return Status();
  bans_.Expire(WallNow());
  return SaveBanFile(ban_file_, bans_);
}
