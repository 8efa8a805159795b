#include "server/loop/chat_server.h"

#include <errno.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <optional>

#include "base/fd_io.h"
#include "server/rules/chat_room.h"
#include "server/loop/farewell.h"
#include "server/loop/log.h"
#include "server/rules/replies.h"
#include "server/loop/socket_io.h"

namespace {

constexpr UserId kListenerId = 0;
constexpr size_t kReadSize = 64 * 1024;
// Lines of one connection handled before the next connection's turn: a
// pass over every connection with lines waiting handles about
// kLinesPerPass in all, and each gets at least kLinesPerTurn, so a
// sender alone is not flushed after every few lines, and no pass grows
// long enough to hold anybody up.
constexpr size_t kLinesPerTurn = 32;
constexpr size_t kLinesPerPass = 1024;
// How long the line that says why a client is cut off gets to go.
constexpr auto kLastLineGrace = std::chrono::seconds(1);
constexpr auto kShutdownGrace = std::chrono::seconds(1);
// Keep-alive probes find a peer that vanished without a word within
// about two minutes of silence; an idle user who is there is never cut.
constexpr int kKeepAliveIdle = 60, kKeepAliveInterval = 15,
              kKeepAliveProbes = 4;

void SetOption(int fd, int level, int name, int value) {
  ::setsockopt(fd, level, name, &value, sizeof value);
}

}  // namespace

ChatServer::ChatServer(Options options, std::unique_ptr<Room> room)
    : options_(options),
      acceptor_(options.admission),
      room_(std::move(room)),
      buffer_(kReadSize) {
  if (!room_) room_ = std::make_unique<ChatRoom>();
}

Status ChatServer::Start(const std::string& ip, int64_t port) {
  if (!options_.tls_cert.empty()) {
    tls_ = std::make_unique<TlsContext>(options_.tls_cert, options_.tls_key);
    Status s = tls_->Load();
    if (!s.ok()) return s;
    Log("TLS certificate " + options_.tls_cert + ": " + tls_->description());
    acceptor_.RefuseSilently();
  }
  epoll_.Reset(::epoll_create1(EPOLL_CLOEXEC));
  if (!epoll_.valid()) {
    return Status::Error(SyscallErrorText("epoll_create1", errno));
  }
  Status s = acceptor_.Start(epoll_.get(), kListenerId, ip, port);
  if (!s.ok()) return s;
  return room_->Open(epoll_.get(), acceptor_.address());
}

Status ChatServer::StopOn(UniqueFd fd) {
  stop_ = std::move(fd);
  return WatchSignals(stop_.get(), kStopId);
}

Status ChatServer::ReloadOn(UniqueFd fd) {
  reload_ = std::move(fd);
  return WatchSignals(reload_.get(), kReloadId);
}

Status ChatServer::WatchSignals(int fd, UserId tag) {
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.u64 = tag;
  if (::epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, fd, &ev) != 0) {
    return Status::Error(SyscallErrorText("epoll_ctl", errno));
  }
  return Status();
}

Status ChatServer::Run() {
  std::array<epoll_event, 256> events;
  auto admit = [this](UniqueFd fd, const std::string& address) {
    Admit(std::move(fd), address);
  };
  for (;;) {
    // Lines waiting their turn: look at the sockets without sleeping.
    int timeout = turns_.empty() ? Timeout() : 0;
    int n = WaitForEvents(epoll_.get(), events.data(),
                          static_cast<int>(events.size()), timeout);
    if (n < 0) return Status::Error(SyscallErrorText("epoll_wait", errno));
    // A stop comes before anything else this round has brought.
    for (int i = 0; i < n; ++i) {
      if (events[static_cast<size_t>(i)].data.u64 == kStopId) {
        Shutdown();
        return Status();
      }
    }
    for (int i = 0; i < n; ++i) {
      const epoll_event& ev = events[static_cast<size_t>(i)];
      if (ev.data.u64 == kListenerId) {
        acceptor_.AcceptAll(admit);
        continue;
      }
      if (ev.data.u64 == kReloadId) {
        Reload();
        continue;
      }
      if (ev.data.u64 >= Room::kFirstOwnTag) {
        room_->OnEvent(ev.data.u64, ev.events);
        continue;
      }
      Connection* c = Find(ev.data.u64);
      if (c == nullptr || c->doomed) continue;  // closed earlier this round
      if (c->handshaking()) {
        Shake(*c);
        continue;
      }
      if (TlsStream* tls = c->tls()) {
        // OpenSSL may need the socket the other way round to go on.
        if ((ev.events & EPOLLIN) && tls->write_wants() == EPOLLIN) {
          MarkForFlush(*c);
        }
        if ((ev.events & EPOLLOUT) && tls->read_wants() == EPOLLOUT &&
            c->lines().empty()) {
          Receive(*c);
        }
      }
      if (ev.events & EPOLLOUT) MarkForFlush(*c);
      if ((c->events & EPOLLIN) && c->lines().empty() &&
          (ev.events & (EPOLLIN | EPOLLHUP | EPOLLERR))) {
        Receive(*c);  // reading reports the error or the end, if any
      } else if (ev.events & (EPOLLHUP | EPOLLERR)) {
        Doom(*c, "connection closed by peer");
      }
    }
    TakeTurns();
    std::vector<Outgoing> out;
    room_->Tick(Clock::now(), &out);
    Deliver(&out);
    Settle();
    Expire();
  }
}

void ChatServer::Admit(UniqueFd fd, const std::string& address) {
  SetOption(fd.get(), IPPROTO_TCP, TCP_NODELAY, 1);  // lines go at once
  SetOption(fd.get(), SOL_SOCKET, SO_KEEPALIVE, 1);
  SetOption(fd.get(), IPPROTO_TCP, TCP_KEEPIDLE, kKeepAliveIdle);
  SetOption(fd.get(), IPPROTO_TCP, TCP_KEEPINTVL, kKeepAliveInterval);
  SetOption(fd.get(), IPPROTO_TCP, TCP_KEEPCNT, kKeepAliveProbes);
  UserId id = next_id_++;
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.u64 = id;
  if (::epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, fd.get(), &ev) != 0) {
    Log("refuse " + address + ": " + SyscallErrorText("epoll_ctl", errno));
    acceptor_.Release(address);
    return;
  }
  FloodBudget budget(options_.flood_burst, options_.flood_rate, Clock::now());
  std::unique_ptr<TlsStream> tls;
  if (tls_) {
    std::string error;
    tls = tls_->Accept(fd.get(), &error);
    if (!tls) {
      Log("refuse " + address + ": " + error);
      acceptor_.Release(address);
      return;
    }
  }
  auto c = std::make_unique<Connection>(id, std::move(fd), address, budget,
                                        options_.output);
  c->events = EPOLLIN;
  if (tls) c->UseTls(std::move(tls));
  connections_.emplace(id, std::move(c));
  Log("connect " + address);
  if (tls_) {
    // It joins the room once the handshake is done, if it ever is.
    timers_.Set(id, Timers::kHandshake,
                Clock::now() + options_.handshake_timeout);
    return;
  }
  std::vector<Outgoing> out;
  room_->Join(id, address, &out);
  Deliver(&out);
}

void ChatServer::Receive(Connection& c) {
  ssize_t n =
      c.tls() ? ReadTls(c) : ReadSome(c.fd(), buffer_.data(), buffer_.size());
  if (n < 0) {
    if (errno == EAGAIN || errno == EWOULDBLOCK || c.doomed) return;
    Doom(c, ErrnoText(errno));
    return;
  }
  std::vector<LineSplitter::Piece> pieces;
  if (n == 0) {
    c.splitter().Finish(&pieces);
    c.input_ended = true;
  } else {
    c.splitter().Feed({buffer_.data(), static_cast<size_t>(n)}, &pieces);
  }
  for (LineSplitter::Piece& piece : pieces) {
    c.lines().push_back(std::move(piece));
  }
  // Bytes OpenSSL holds count as lines waiting: epoll will not tell of
  // them, and the turn that finds no line reads on.
  if (!c.lines().empty() || c.input_ended ||
      (c.tls() && c.tls()->HasPending())) {
    // Its turn comes later in this round of the loop, and settles what
    // is watched then: mostly nothing changes, and no call is made.
    MarkForTurn(c);
  }
  WatchLine(c);
}

void ChatServer::WatchLine(Connection& c) {
  // Only while the line can be finished: a connection held back by its
  // budget is not read, so its half line waits through no fault of its.
  bool begun = c.splitter().pending() > 0 && (c.events & EPOLLIN);
  if (begun == c.line_timed) return;
  c.line_timed = begun;
  if (begun) {
    timers_.Set(c.id(), Timers::kLine, Clock::now() + options_.line_timeout);
  } else {
    timers_.Clear(c.id(), Timers::kLine);
  }
}

void ChatServer::TakeTurns() {
  Clock::time_point now = Clock::now();
  size_t lines = std::max(kLinesPerTurn,
                          kLinesPerPass / std::max<size_t>(turns_.size(), 1));
  // Delivered line by line: one line's deliveries stay in the cache,
  // where a turn's worth to a big room would run to megabytes.
  std::vector<Outgoing> out;
  // Those queued during this pass wait for the next one.
  for (size_t n = turns_.size(); n > 0; --n) {
    UserId id = turns_.front();
    turns_.pop_front();
    Connection* c = Find(id);
    if (c == nullptr) continue;
    c->turn_pending = false;
    if (c->doomed || !c->reading) continue;
    for (size_t i = 0; i < lines && !c->lines().empty(); ++i) {
      if (!c->budget().Allows(now)) break;
      LineSplitter::Piece piece = std::move(c->lines().front());
      c->lines().pop_front();
      HandleLine(*c, std::move(piece), &out);
      Deliver(&out);
    }
    AfterTurn(*c, now);
  }
}

void ChatServer::HandleLine(Connection& c, LineSplitter::Piece piece,
                            std::vector<Outgoing>* out) {
  if (piece.too_long) {
    c.budget().Spend(1);
    out->emplace_back(c.id(), reply::LineTooLong(LineSplitter::kMaxLine));
    return;
  }
  Request request = ParseRequest(piece.text);
  c.budget().Spend(RequestCost(request, room_->Listed()));
  room_->Handle(c.id(), request, out);
}

void ChatServer::AfterTurn(Connection& c, Clock::time_point now) {
  if (c.doomed || !c.reading) return;
  if (!c.lines().empty()) {
    if (c.budget().Allows(now)) {
      MarkForTurn(c);
      UpdateEvents(c);  // not read again until they are all handled
    } else {
      Hold(c);
    }
  } else if (c.input_ended) {
    FinishInput(c);
  } else if (c.tls() && c.tls()->HasPending() && c.budget().Allows(now)) {
    // Read on at once: epoll does not know of these bytes.
    Receive(c);
    if (!c.doomed && c.lines().empty() && !c.input_ended) UpdateEvents(c);
  } else {
    UpdateEvents(c);
  }
}

void ChatServer::FinishInput(Connection& c) {
  std::vector<Outgoing> out;
  room_->Leave(c.id(), &out);
  c.reading = false;
  timers_.Set(c.id(), Timers::kClose, Clock::now() + options_.close_grace);
  UpdateEvents(c);
  Deliver(&out);
  MarkForFlush(c);  // closes it once nothing is left to send
}

void ChatServer::Deliver(std::vector<Outgoing>* out) {
  for (Outgoing& o : *out) {
    Connection* to = Find(o.to);
    if (to == nullptr || to->doomed || !to->ending.empty()) continue;
    to->Queue(std::move(o.text));  // a move: no count to raise and lower
    MarkForFlush(*to);
  }
  out->clear();
}

void ChatServer::End(Connection& c, const std::string& why,
                     const std::string& detail) {
  c.ending = why + (detail.empty() ? "" : ": " + detail);
  c.lines().clear();
  std::vector<Outgoing> out;
  if (c.reading) room_->Leave(c.id(), &out);
  c.reading = false;
  // Past the limits: the peer may yet read far enough to learn why.
  c.Queue(MakeMessage(reply::Disconnected(why)));
  timers_.Set(c.id(), Timers::kClose, Clock::now() + kLastLineGrace);
  timers_.Clear(c.id(), Timers::kLine);
  UpdateEvents(c);
  Deliver(&out);
  MarkForFlush(c);
}

void ChatServer::MarkForFlush(Connection& c) {
  if (c.flush_pending) return;
  c.flush_pending = true;
  to_flush_.push_back(c.id());
}

void ChatServer::MarkForTurn(Connection& c) {
  if (c.turn_pending) return;
  c.turn_pending = true;
  turns_.push_back(c.id());
}

void ChatServer::Hold(Connection& c) {
  if (c.held) return;
  c.held = true;
  timers_.Set(c.id(), Timers::kBudget, c.budget().ReadyAt());
  UpdateEvents(c);
}

void ChatServer::Doom(Connection& c, std::string reason) {
  if (c.doomed) return;
  c.doomed = true;
  doomed_.emplace_back(c.id(), std::move(reason));
}

void ChatServer::Settle() {
  // Closing tells the room, which queues notices for others; a flush can
  // fail and doom more. Each round removes connections, so this ends.
  Clock::time_point now = Clock::now();
  while (!doomed_.empty() || !to_flush_.empty()) {
    while (!doomed_.empty()) {
      auto [id, reason] = std::move(doomed_.back());
      doomed_.pop_back();
      Close(id, reason);
    }
    std::vector<UserId> batch;
    batch.swap(to_flush_);
    for (UserId id : batch) {
      Connection* c = Find(id);
      if (c == nullptr || c->doomed) continue;
      c->flush_pending = false;
      Status s = c->Flush();
      if (!s.ok()) {
        Doom(*c, s.message());
      } else if (!c->reading && c->backlog() == 0) {
        Doom(*c, c->ending.empty() ? "closed by peer" : c->ending);
      } else {
        CheckOutput(*c, now);
        if (!c->doomed) UpdateEvents(*c);
      }
    }
  }
}

void ChatServer::CheckOutput(Connection& c, Clock::time_point now) {
  if (!c.ending.empty()) return;  // already cut off, its last line going
  OutputLimit::Verdict verdict = c.limit().Check(c.backlog(), now);
  std::optional<Clock::time_point> until = c.limit().Deadline();
  if (until != c.soft_until) {  // most flushes change nothing here
    c.soft_until = until;
    if (until) {
      timers_.Set(c.id(), Timers::kSoftLimit, *until);
    } else {
      timers_.Clear(c.id(), Timers::kSoftLimit);
    }
  }
  if (verdict != OutputLimit::kOk) {
    End(c, "not reading", c.limit().Describe(verdict));
  }
}

void ChatServer::UpdateEvents(Connection& c) {
  if (c.doomed) return;
  uint32_t want = 0;
  // Read only when every line read before is handled and the budget
  // allows another: what is not read stays with TCP, which pushes back.
  if (c.reading && !c.input_ended && c.lines().empty() && !c.held) {
    if (c.budget().Allows(Clock::now())) {
      want |= EPOLLIN;
    } else {
      Hold(c);
      return;  // Hold() comes back here
    }
  }
  if (c.backlog() > 0) want |= EPOLLOUT;
  if (c.tls()) want = c.tls()->Events(want);
  if (want != c.events) {
    epoll_event ev{};
    ev.events = want;
    ev.data.u64 = c.id();
    if (::epoll_ctl(epoll_.get(), EPOLL_CTL_MOD, c.fd(), &ev) != 0) {
      Doom(c, SyscallErrorText("epoll_ctl", errno));
      return;
    }
    c.events = want;
  }
  WatchLine(c);
}

void ChatServer::Close(UserId id, const std::string& reason) {
  auto it = connections_.find(id);
  if (it == connections_.end()) return;
  Log("disconnect " + it->second->address() + ": " + reason);
  acceptor_.Release(it->second->address());
  timers_.ClearAll(id);
  connections_.erase(it);  // closing the socket also ends its epoll watch
  std::vector<Outgoing> out;
  room_->Leave(id, &out);
  Deliver(&out);
}

int ChatServer::Timeout() const {
  std::optional<Clock::time_point> next = acceptor_.ResumeAt();
  for (std::optional<Clock::time_point> t :
       {room_->NextTick(), timers_.Next()}) {
    if (t && (!next || *t < *next)) next = t;
  }
  if (!next) return -1;
  auto wait =
      std::chrono::ceil<std::chrono::milliseconds>(*next - Clock::now());
  return static_cast<int>(std::clamp<int64_t>(wait.count(), 0, 60000));
}

void ChatServer::Expire() {
  Clock::time_point now = Clock::now();
  acceptor_.Expire(now);
  for (auto [id, kind] : timers_.TakeDue(now)) {
    Connection* c = Find(id);
    if (c == nullptr || c->doomed) continue;
    switch (kind) {
      case Timers::kBudget:
        c->held = false;
        if (!c->lines().empty()) {
          MarkForTurn(*c);
        } else {
          AfterTurn(*c, now);
        }
        break;
      case Timers::kSoftLimit:
        CheckOutput(*c, now);
        break;
      case Timers::kLine:
        End(*c, "line not finished in time", "");
        break;
      case Timers::kHandshake:
        Doom(*c, "TLS handshake not finished in time");
        break;
      case Timers::kClose:
        Doom(*c, c->ending.empty() ? "closed by peer; output not taken in time"
                                   : c->ending);
        break;
    }
  }
  std::optional<Clock::time_point> tick = room_->NextTick();
  if (tick && now >= *tick) {
    std::vector<Outgoing> out;
    room_->Tick(now, &out);
    Deliver(&out);
  }
  Settle();
}

Connection* ChatServer::Find(UserId id) {
  auto it = connections_.find(id);
  return it == connections_.end() ? nullptr : it->second.get();
}

void ChatServer::Shutdown() {
  Log("shutting down");
  acceptor_.Close();
  Settle();  // what this round has doomed goes first, as usual
  SayFarewell(&connections_, epoll_.get(), MakeMessage(reply::ShuttingDown()),
              kShutdownGrace);
}
