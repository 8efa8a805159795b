// How clients come in: the listening socket, each newcomer's transport,
// its TLS handshake within the limits on pending ones, and its join.

#include <sys/epoll.h>

#include "server/loop/chat_server.h"
#include "server/loop/log.h"
#include "server/loop/socket_options.h"
#include "server/loop/stop_signals.h"

namespace {

// A TLS client sends its hello at once; a plain one waits for its user.
constexpr auto kFirstBytesWait = std::chrono::seconds(2);

}  // namespace

Status ChatServer::Start(const std::string& ip, int64_t port) {
  Status s = desk_.LoadBans(options_.state_dir);
  if (s.ok()) s = transports_.Load();
  if (!s.ok()) return s;
  if (!transports_.plain()) acceptor_.RefuseSilently();
  acceptor_.CountRefusals([this](Admission::Verdict why) {
    metrics_.ConnectionRefused(why == Admission::kServerFull
                                   ? Metrics::Refusal::kServerFull
                                   : Metrics::Refusal::kTooManyFromAddress);
  });
  s = poller_.Open();
  if (!s.ok()) return s;
  s = acceptor_.Start(&poller_, ip, port,
                      [this](UniqueFd fd, const std::string& address) {
                        Admit(std::move(fd), address);
                      });
  if (!s.ok()) return s;
  if (!options_.control.empty()) s = desk_.Open(&poller_, options_.control);
  if (s.ok() && !options_.metrics.empty()) {
    s = desk_.OpenMetrics(&poller_, options_.metrics);
  }
  if (!s.ok()) return s;
  return room_->Open(&poller_, acceptor_.address());
}

Status ChatServer::ReloadOn(UniqueFd fd) {
  reload_ = std::move(fd);
  auto reload = [this](uint32_t) {
    TakeSignals(reload_.get());
    transports_.Reload();
  };
  return poller_.Add(reload_.get(), EPOLLIN, reload, &reload_channel_);
}

void ChatServer::Admit(UniqueFd fd, const std::string& address) {
  // Over TLS, the line that says so waits for the handshake.
  if (transports_.plain() && desk_.RefuseBanned(fd.get(), address)) {
    acceptor_.Release(address);
    return;
  }
  TuneClientSocket(fd.get());
  UserId id = next_id_++;
  std::string error;
  std::unique_ptr<Transport> transport = transports_.Make(fd.get(), &error);
  if (!transport) {
    Log("refuse " + address + ": " + error);
    acceptor_.Release(address);
    return;
  }
  FloodBudget budget(options_.flood_burst, options_.flood_rate, Clock::now());
  auto owned =
      std::make_unique<UserConnection>(id, std::move(fd), std::move(transport),
                                       address, budget, options_.output);
  UserConnection& c = *owned;
  c.CountIn(&memory_);
  Status s = c.Register(&poller_,
                        [this, &c](uint32_t events) { OnEvents(c, events); });
  if (!s.ok()) {
    Log("refuse " + address + ": " + s.message());
    acceptor_.Release(address);
    return;
  }
  connections_.emplace(id, std::move(owned));
  // Given back when it closes.
  c.ShareBudget(floods_.Join(Admission::KeyOf(address), Clock::now()));
  Log("connect " + address);
  if (c.handshaking()) {
    UserId oldest = 0;
    if (handshakes_.Admit(id, Admission::KeyOf(address), &oldest) !=
        PendingHandshakes::kAdmit) {
      Doom(c, "too many TLS handshakes from the address");
      return;
    }
    // Closed at once, not at the end of the round: a burst of newcomers
    // in one round must find its place free.
    if (oldest != 0) Close(oldest, "TLS handshake crowded out by newer ones");
    // It joins the room once the handshake is done, if it ever is.
    timers_.Set(id, Timers::kHandshake,
                Clock::now() + options_.handshake_timeout);
    timers_.Set(id, Timers::kFirstBytes, Clock::now() + kFirstBytesWait);
    return;
  }
  JoinRoom(c);
}

void ChatServer::JoinRoom(UserConnection& c) {
  metrics_.ConnectionAccepted();
  std::vector<Outgoing> out;
  room_->Join(c.id(), c.address(), &out);
  c.Named(room_->NameOf(c.id()));
  Deliver(&out);
}

void ChatServer::Shake(UserConnection& c) {
  switch (c.Handshake()) {
    case Transport::kOk:
      break;
    case Transport::kBlocked:
      Touch(c);
      return;
    default:
      metrics_.TlsHandshake(false);
      Doom(c, c.error());
      return;
  }
  metrics_.TlsHandshake(true);
  timers_.Clear(c.id(), Timers::kHandshake);
  handshakes_.Done(c.id());
  timers_.Clear(c.id(), Timers::kFirstBytes);
  if (desk_.EjectBanned(c)) return;
  JoinRoom(c);
  // Lines that came with the handshake's last bytes are not signalled:
  // its first turn reads them.
  AfterTurn(c, Clock::now());
}
