#include "server/loop/chat_server.h"

#include <malloc.h>
#include <sys/epoll.h>

#include <algorithm>
#include <optional>

#include "server/loop/farewell.h"
#include "server/loop/log.h"
#include "server/metrics/end_cause.h"
#include "server/rules/chat_room.h"
#include "server/rules/replies.h"

namespace {

constexpr size_t kReadSize = 64 * 1024;
// How long the line that says why a client is cut off gets to go.
constexpr auto kLastLineGrace = std::chrono::seconds(1);
constexpr auto kShutdownGrace = std::chrono::seconds(1);

}  // namespace

ChatServer::ChatServer(Options options, std::unique_ptr<Room> room)
    : options_(options),
      transports_(options.tls_cert, options.tls_key),
      acceptor_(options.admission),
      // Made here, not in the body: the desk takes it as it is built.
      room_(room ? std::move(room) : std::make_unique<ChatRoom>()),
      memory_(options.max_output_memory),
      floods_(options.flood_burst, options.flood_rate,
              options.flood_per_address),
      handshakes_(options.handshakes),
      buffer_(kReadSize) {}

Status ChatServer::StopOn(UniqueFd fd) {
  stop_ = std::move(fd);
  // A stop comes before anything else its round has brought.
  return poller_.Add(
      stop_.get(), EPOLLIN,
      [this](uint32_t) {
        stopping_ = true;
        poller_.Interrupt();
      },
      &stop_channel_, Poller::kUrgent);
}

Status ChatServer::Run() {
  Status s;
  while (s.ok() && !stopping_) s = Round(-1);
  return s;
}

Status ChatServer::Round(int max_wait_ms) {
  Status s = poller_.Poll(Timeout(max_wait_ms));
  if (!s.ok()) return s;
  if (stopping_) {
    Shutdown();
    return Status();
  }
  delivery_.BeginRound();
  TakeTurns();
  // The room's one call a round: it judges what of its own is due.
  std::vector<Outgoing> out;
  room_->Tick(Clock::now(), &out);
  Deliver(&out);
  NoteRenames();
  Settle();
  Expire();
  // What a storm of joins or a mass leave freed goes back to the system
  // once it is over, and so does what a storm of output took; the
  // allocator would keep it for good. Both rules hear of every round.
  bool trim = trim_.After(connections_.size(), Clock::now());
  if (memory_.TimeToTrim() || trim) GiveMemoryBack();
  return Status();
}

void ChatServer::GiveMemoryBack() {
  // The tables sized for the crowd keep their size when it goes.
  connections_.rehash(0);
  poller_.Compact();
  to_settle_.shrink_to_fit();
  doomed_.shrink_to_fit();
  ::malloc_trim(0);
}

void ChatServer::OnEvents(UserConnection& c, uint32_t events) {
  if (c.doomed()) return;  // closed at the end of this round
  if (c.handshaking()) {
    Shake(c);
    return;
  }
  if (c.FlushWaitsFor(events)) Touch(c);
  if (c.ReadWaitsFor(events)) {
    Receive(c);  // reading reports the error or the end, if any
  } else if (events & (EPOLLHUP | EPOLLERR)) {
    Doom(c, "connection closed by peer");
  }
}

void ChatServer::Receive(UserConnection& c) {
  switch (c.Receive(buffer_.data(), buffer_.size())) {
    case Transport::kFailed:
      Doom(c, c.error());
      return;
    case Transport::kBlocked:
      break;  // a record not yet whole counts as nothing to read
    default:
      // Its turn comes later in this round of the loop. Bytes the
      // transport holds count as lines waiting: epoll will not tell of
      // them, and the turn that finds no line reads on.
      if (c.AwaitsTurn()) MarkForTurn(c);
      break;
  }
  Touch(c);
}

void ChatServer::TakeTurns() {
  Clock::time_point now = Clock::now();
  size_t lines = turns_.BeginPass();
  // Delivered line by line: one line's deliveries stay in the cache,
  // where a turn's worth to a big room would run to megabytes.
  std::vector<Outgoing> out;
  for (UserId id; turns_.Next(&id);) {
    UserConnection* c = Find(id);
    if (c == nullptr) continue;
    c->TurnBegins();
    for (size_t i = 0; i < lines && c->MayHandleLine(now); ++i) {
      HandleLine(*c, c->TakeLine(), &out);
      Deliver(&out);
    }
    AfterTurn(*c, now);
  }
}

void ChatServer::HandleLine(UserConnection& c, LineSplitter::Piece piece,
                            std::vector<Outgoing>* out) {
  if (piece.too_long) {
    metrics_.LineReceived();
    c.Spend(1);
    out->emplace_back(c.id(), reply::LineTooLong(LineSplitter::kMaxLine));
    return;
  }
  metrics_.LineReceived();
  Request request = ParseRequest(piece.text);
  c.Spend(RequestCost(request, room_->Listed()));
  if (desk_.Silences(c.id(), request, out)) return;
  room_->Handle(c.id(), request, out);
  if (request.kind == Request::kRename) NoteRenames();
}

void ChatServer::NoteRenames() {
  for (UserId id : room_->TakeRenamed()) {
    UserConnection* c = Find(id);
    if (c == nullptr) continue;
    std::string name = room_->NameOf(id);
    if (name.empty() || name == c->name()) continue;
    Log(c->name() + " is now " + name);
    c->Named(std::move(name));
  }
}

void ChatServer::AfterTurn(UserConnection& c, Clock::time_point now) {
  switch (c.AfterTurn(now)) {
    case UserConnection::kWait:
      break;
    case UserConnection::kTurn:
      MarkForTurn(c);  // not read again until they are all handled
      break;
    case UserConnection::kHold:
      Hold(c);
      break;
    case UserConnection::kFinish:
      FinishInput(c);
      break;
    case UserConnection::kReadOn:
      Receive(c);
      break;
  }
  Touch(c);
}

void ChatServer::FinishInput(UserConnection& c) {
  std::vector<Outgoing> out;
  room_->Leave(c.id(), &out);
  c.Leave();
  timers_.Set(c.id(), Timers::kClose, Clock::now() + options_.close_grace);
  Deliver(&out);
  Touch(c);  // closes it once nothing is left to send
}

void ChatServer::Deliver(std::vector<Outgoing>* out) {
  if (size_t delivered = delivery_.Deliver(out)) metrics_.Delivered(delivered);
}

void ChatServer::Spread() {
  if (size_t delivered = delivery_.Spread()) metrics_.Delivered(delivered);
}

void ChatServer::End(UserConnection& c, const std::string& why,
                     const std::string& detail) {
  Eject(c, reply::Disconnected(why),
        why + (detail.empty() ? "" : ": " + detail));
}

void ChatServer::Eject(UserConnection& c, const std::string& last_line,
                       const std::string& why) {
  bool in_room = c.in_room();
  Spread();  // what was said before goes to it too, before its last line
  c.End(why);
  std::vector<Outgoing> out;
  if (in_room) room_->Leave(c.id(), &out);
  // Past the limits: the peer may yet read far enough to learn why.
  c.Queue(MakeMessage(last_line));
  timers_.Set(c.id(), Timers::kClose, Clock::now() + kLastLineGrace);
  timers_.Clear(c.id(), Timers::kLine);
  Deliver(&out);
  Touch(c);
}

void ChatServer::MarkForTurn(UserConnection& c) {
  if (c.MarkForTurn()) turns_.Add(c.id());
}

void ChatServer::Hold(UserConnection& c) {
  if (!c.Hold()) return;
  metrics_.LineHeldBack();
  timers_.Set(c.id(), Timers::kBudget, c.ReadyAt());
}

void ChatServer::Doom(UserConnection& c, std::string reason) {
  if (c.Doom()) doomed_.emplace_back(c.id(), std::move(reason));
}

void ChatServer::Settle() {
  // Closing tells the room, which queues notices for others; a flush can
  // fail and doom more. Each round removes connections, so this ends.
  Clock::time_point now = Clock::now();
  size_t sent = 0;  // counted once: the counter is a shared atomic
  Spread();  // the lines to many of this round reach their queues
  while (!doomed_.empty() || !to_settle_.empty()) {
    while (!doomed_.empty()) {
      auto [id, reason] = std::move(doomed_.back());
      doomed_.pop_back();
      Close(id, reason);
    }
    Spread();  // what closing them made the room say
    // Swapped with the last batch, emptied: both keep their memory.
    settling_.clear();
    settling_.swap(to_settle_);
    for (UserId id : settling_) {
      UserConnection* c = Find(id);
      if (c == nullptr || c->doomed()) continue;
      c->Settled();
      size_t before = c->backlog();
      Status s = c->Flush();
      sent += before - c->backlog();
      if (!s.ok()) {
        Doom(*c, s.message());
      } else if (c->phase() >= UserConnection::kLeaving && c->backlog() == 0) {
        Doom(*c, c->ending().empty() ? "closed by peer" : c->ending());
      } else {
        CheckOutput(*c, now);
        if (!c->doomed()) UpdateEvents(*c, now);
      }
    }
    CutForMemory();
    Spread();  // what cutting them made the room say
  }
  if (sent > 0) metrics_.BytesSent(sent);
}

void ChatServer::CheckOutput(UserConnection& c, Clock::time_point now) {
  if (c.phase() == UserConnection::kEnding) return;  // its last line going
  bool moved = false;
  std::optional<Clock::time_point> until;
  OutputLimit::Verdict verdict = c.CheckOutput(now, &moved, &until);
  if (moved) timers_.SetOrClear(c.id(), Timers::kSoftLimit, until);
  if (verdict != OutputLimit::kOk) {
    // What waits would go before the line that says why, if ever.
    c.DropOutput();
    End(c, "not reading", c.DescribeLimit(verdict));
  }
}

void ChatServer::CutForMemory() {
  if (!memory_.Over()) return;
  std::vector<std::pair<UserId, size_t>> holders;
  size_t going = 0;
  for (const auto& [id, c] : connections_) {
    if (c->phase() >= UserConnection::kEnding) {
      going += c->cost();
    } else {
      holders.emplace_back(id, c->cost());
    }
  }
  std::string all = "output memory over " + std::to_string(memory_.limit()) +
                    " bytes in all, ";
  for (UserId id : memory_.Victims(std::move(holders), going)) {
    UserConnection* c = Find(id);
    std::string held = std::to_string(c->cost());
    c->DropOutput();
    End(*c, "not reading", all + held + " of them waiting here");
  }
}

void ChatServer::UpdateEvents(UserConnection& c, Clock::time_point now) {
  if (c.OverBudget(now)) Hold(c);
  Status s = c.Watch(now);
  if (!s.ok()) {
    Doom(c, s.message());
    return;
  }
  // Only while the line can be finished: a connection held back by its
  // budget is not read, so its half line waits through no fault of its.
  bool begun = c.LineBegun();
  if (c.TimeLine(begun)) {
    timers_.SetOrClear(
        c.id(), Timers::kLine,
        begun ? std::optional(now + options_.line_timeout) : std::nullopt);
  }
}

void ChatServer::Close(UserId id, const std::string& reason) {
  auto it = connections_.find(id);
  if (it == connections_.end()) return;
  const UserConnection& c = *it->second;
  Log("disconnect " + c.address() + ": " + reason +
      (c.name().empty() || c.name() == c.address() ? ""
                                                   : " (" + c.name() + ")"));
  metrics_.ConnectionEnded(EndCause(reason));
  acceptor_.Release(it->second->address());
  timers_.ClearAll(id);
  handshakes_.Done(id);
  trim_.Closed(Clock::now());
  std::string key = Admission::KeyOf(it->second->address());
  // What was said before it went is spread while it is in the books.
  if (size_t delivered = delivery_.Forget()) metrics_.Delivered(delivered);
  connections_.erase(it);  // its channel goes with it
  floods_.Leave(key);
  std::vector<Outgoing> out;
  room_->Leave(id, &out);
  Deliver(&out);
}

int ChatServer::Timeout(int most) const {
  // Lines waiting their turn: look at the sockets without sleeping.
  if (!turns_.empty()) return 0;
  std::optional<Clock::time_point> next = acceptor_.ResumeAt();
  for (std::optional<Clock::time_point> t :
       {room_->NextTick(), timers_.Next(), trim_.Next(),
        desk_.NextDeadline()}) {
    if (t && (!next || *t < *next)) next = t;
  }
  if (!next) return most;
  auto wait =
      std::chrono::ceil<std::chrono::milliseconds>(*next - Clock::now());
  return static_cast<int>(
      std::clamp<int64_t>(wait.count(), 0, most < 0 ? 60000 : most));
}

void ChatServer::Expire() {
  Clock::time_point now = Clock::now();
  acceptor_.Expire(now);
  desk_.Expire(now);
  for (auto [id, kind] : timers_.TakeDue(now)) {
    UserConnection* c = Find(id);
    if (c == nullptr || c->doomed()) continue;
    switch (kind) {
      case Timers::kBudget:
        c->Release();
        AfterTurn(*c, now);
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
      case Timers::kFirstBytes:
        if (c->handshaking() && c->TurnAwaySilent()) Doom(*c, c->error());
        break;
      case Timers::kClose:
        Doom(*c, c->ending().empty()
                     ? "closed by peer; output not taken in time"
                     : c->ending());
        break;
    }
  }
  Settle();
}

UserConnection* ChatServer::Find(UserId id) {
  auto it = connections_.find(id);
  return it == connections_.end() ? nullptr : it->second.get();
}

void ChatServer::Shutdown() {
  Log("shutting down");
  acceptor_.Close();
  Settle();  // what this round has doomed goes first, as usual
  delivery_.Forget();  // the farewell closes them all, after Settle()
  for (size_t i = 0; i < connections_.size(); ++i) {
    metrics_.ConnectionEnded(Metrics::End::kServerStopping);
  }
  SayFarewell(&connections_, &poller_, MakeMessage(reply::ShuttingDown()),
              kShutdownGrace);
}
