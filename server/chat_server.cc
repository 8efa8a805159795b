/*
 * Serves chat clients from a single loop around one epoll instance, whose 64-bit tags tell apart
 * the listener, the stop descriptor, the room's own descriptors and client ids. Input from a
 * client is split into pieces and handed to the room, and Deliver queues the resulting lines on
 * their connections. Flushing and closing are put off: MarkForFlush and Doom only list ids, and
 * Settle works the lists off after a round's events, so Connection references stay valid while
 * events are handled. Start must succeed before StopOn and Run, which need epoll_.
 */
#include "server/chat_server.h"

#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <optional>

#include "base/fd_io.h"
#include "base/socket_address.h"
#include "server/chat_room.h"
#include "server/listener.h"
#include "server/log.h"
#include "server/replies.h"
#include "server/socket_io.h"

namespace {

constexpr UserId kListenerId = 0;
constexpr UserId kStopId = ~UserId{0};  // never a client: those count up
constexpr size_t kReadSize = 64 * 1024;
// Accepts per wake-up: enough for a burst, few enough that the clients
// already connected are served in between.
constexpr int kAcceptBatch = 64;
constexpr auto kAcceptPause = std::chrono::milliseconds(100);
constexpr auto kShutdownGrace = std::chrono::seconds(1);
constexpr char kShutdownNotice[] = "server shutting down\n";

// The descriptor held in reserve for ShedOne to give up when no other is left.
UniqueFd OpenSpare() {
  return UniqueFd(::open("/dev/null", O_RDONLY | O_CLOEXEC));
}

}  // namespace

ChatServer::ChatServer(Options options, std::unique_ptr<Room> room)
    : options_(options), room_(std::move(room)), buffer_(kReadSize) {
  if (!room_) room_ = std::make_unique<ChatRoom>();
}

// The order matters: the listener is registered with an epoll instance that must exist, and the
// room is opened last because it is given both epoll_ and the address Listen filled in.
Status ChatServer::Start(const std::string& ip, int64_t port) {
  epoll_.Reset(::epoll_create1(EPOLL_CLOEXEC));
  if (!epoll_.valid()) {
    return Status::Error(SyscallErrorText("epoll_create1", errno));
  }
  spare_ = OpenSpare();
  Status s = Listen(ip, port, &listener_, &address_);
  if (!s.ok()) return s;
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.u64 = kListenerId;
  if (::epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, listener_.get(), &ev) != 0) {
    return Status::Error(SyscallErrorText("epoll_ctl", errno));
  }
  return room_->Open(epoll_.get(), address_);
}

// Takes ownership of fd. Run ends as soon as it becomes readable; nothing is read from it here.
Status ChatServer::StopOn(UniqueFd fd) {
  stop_ = std::move(fd);
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.u64 = kStopId;
  if (::epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, stop_.get(), &ev) != 0) {
    return Status::Error(SyscallErrorText("epoll_ctl", errno));
  }
  return Status();
}

// Returns success only by way of the stop descriptor, and an error only when waiting itself fails.
// Trouble with a single client dooms that client and the loop goes on.
Status ChatServer::Run() {
  std::array<epoll_event, 256> events;
  for (;;) {
    int n = WaitForEvents(epoll_.get(), events.data(),
                          static_cast<int>(events.size()), Timeout());
    if (n < 0) return Status::Error(SyscallErrorText("epoll_wait", errno));
    for (int i = 0; i < n; ++i) {
      const epoll_event& ev = events[static_cast<size_t>(i)];
      if (ev.data.u64 == kListenerId) {
        AcceptAll();
        continue;
      }
      // Must come before the room's range check: kStopId is the largest 64-bit value and would
      // pass that test as well.
      if (ev.data.u64 == kStopId) {
        Shutdown();
        return Status();
      }
      if (ev.data.u64 >= Room::kFirstOwnTag) {
        room_->OnEvent(ev.data.u64, ev.events);
        continue;
      }
      Connection* c = Find(ev.data.u64);
      if (c == nullptr || c->doomed) continue;  // closed earlier this round
      if (ev.events & EPOLLOUT) MarkForFlush(*c);
      // Hang-ups and errors go through Receive while the connection is still being read, so input
      // that arrived before them is not lost.
      if (c->reading && (ev.events & (EPOLLIN | EPOLLHUP | EPOLLERR))) {
        Receive(*c);  // reading reports the error or the end, if any
      } else if (ev.events & (EPOLLHUP | EPOLLERR)) {
        Doom(*c, "connection closed by peer");
      }
    }
    std::vector<Outgoing> out;
    room_->Tick(Clock::now(), &out);
    Deliver(out);
    // Everything the round queued or doomed is settled here, before the next wait.
    Settle();
    Expire();
  }
}

// Stops when the queue is empty or the batch is used up. The listener is level-triggered, so
// connections still queued are reported again by the next wait.
void ChatServer::AcceptAll() {
  for (int i = 0; i < kAcceptBatch; ++i) {
    sockaddr_storage addr{};
    socklen_t len;
    int fd = AcceptConnection(listener_.get(), &addr, &len);
    if (fd >= 0) {
      Admit(UniqueFd(fd),
            SocketAddressText(reinterpret_cast<sockaddr*>(&addr), len));
      continue;
    }
    int err = errno;
    if (err == EAGAIN || err == EWOULDBLOCK) return;
    // The peer gave up before we took it: nothing to do.
    if (err == ECONNABORTED || err == EPROTO || err == EPERM) continue;
    if ((err == EMFILE || err == ENFILE) && ShedOne()) continue;
    // Out of descriptors or memory: the connection stays queued, so
    // trying again at once would spin. Wait a little instead.
    Log("accept: " + ErrnoText(err) + "; pausing new connections");
    PauseAccepting();
    return;
  }
}

// Frees the spare descriptor to accept one waiting connection and close it at once, which takes it
// off the queue. If the spare cannot be reopened, the next call returns false and AcceptAll pauses
// instead.
bool ChatServer::ShedOne() {
  if (!spare_.valid()) return false;
  spare_.Reset();
  sockaddr_storage addr{};
  socklen_t len;
  UniqueFd shed(AcceptConnection(listener_.get(), &addr, &len));
  if (shed.valid()) {
    Log("refuse " + SocketAddressText(reinterpret_cast<sockaddr*>(&addr), len) +
        ": too many open files");
  }
  // Closed before the spare is reopened, since the spare needs the descriptor this frees.
  shed.Reset();
  spare_ = OpenSpare();
  return true;
}

void ChatServer::Admit(UniqueFd fd, const std::string& address) {
  int on = 1;  // chat lines are small and should go out at once
  ::setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  // Used up even if registration fails below; an id is not handed out twice, so a late event
  // cannot reach a newer connection.
  UserId id = next_id_++;
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.u64 = id;
  if (::epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, fd.get(), &ev) != 0) {
    Log("refuse " + address + ": " + SyscallErrorText("epoll_ctl", errno));
    return;
  }
  auto c = std::make_unique<Connection>(id, std::move(fd), address);
  c->events = EPOLLIN;
  // Has to be in the map before Join's lines are delivered, because Deliver looks up the newcomer
  // by id too.
  connections_.emplace(id, std::move(c));
  Log("connect " + address);
  std::vector<Outgoing> out;
  room_->Join(id, address, &out);
  Deliver(out);
}

// The listener stays registered but with no events asked for; otherwise the queued connection
// would wake the loop at once, again and again. Expire turns it back on.
void ChatServer::PauseAccepting() {
  if (!accepting_) return;
  epoll_event ev{};
  ev.events = 0;
  ev.data.u64 = kListenerId;
  ::epoll_ctl(epoll_.get(), EPOLL_CTL_MOD, listener_.get(), &ev);
  accepting_ = false;
  resume_accepting_ = Clock::now() + kAcceptPause;
}

// Reads at most one buffer, 64 KiB, per event. Whatever remains is reported by the next wait, so
// one busy client does not hold up the rest.
void ChatServer::Receive(Connection& c) {
  ssize_t n = ReadSome(c.fd(), buffer_.data(), buffer_.size());
  if (n < 0) {
    if (errno == EAGAIN || errno == EWOULDBLOCK) return;
    Doom(c, ErrnoText(errno));
    return;
  }
  if (n == 0) {
    EndOfInput(c);
    return;
  }
  std::vector<LineSplitter::Piece> pieces;
  c.splitter().Feed({buffer_.data(), static_cast<size_t>(n)}, &pieces);
  std::vector<Outgoing> out;
  HandlePieces(c, pieces, &out);
  Deliver(out);
}

// The peer has stopped sending but may still be reading, so the connection stays until its output
// is flushed or close_grace runs out.
void ChatServer::EndOfInput(Connection& c) {
  std::vector<LineSplitter::Piece> pieces;
  c.splitter().Finish(&pieces);
  std::vector<Outgoing> out;
  HandlePieces(c, pieces, &out);
  // Comes after the last pieces are handled, because the room ignores requests from an id that has
  // left.
  room_->Leave(c.id(), &out);
  c.reading = false;
  c.close_deadline = Clock::now() + options_.close_grace;
  closing_.insert(c.id());
  Deliver(out);
  MarkForFlush(c);  // closes it once nothing is left to send
}

void ChatServer::HandlePieces(Connection& c,
                              const std::vector<LineSplitter::Piece>& pieces,
                              std::vector<Outgoing>* out) {
  // Refusals and replies go into the same vector, so the client sees them in the order of its
  // lines.
  for (const LineSplitter::Piece& piece : pieces) {
    if (piece.too_long) {
      out->push_back({c.id(), reply::LineTooLong(LineSplitter::kMaxLine)});
    } else {
      room_->Handle(c.id(), ParseRequest(piece.text), out);
    }
  }
}

// A client whose backlog would pass max_backlog is doomed, which bounds the memory a slow reader
// can take. The other recipients still get their lines.
void ChatServer::Deliver(const std::vector<Outgoing>& out) {
  for (const Outgoing& o : out) {
    Connection* to = Find(o.to);
    if (to == nullptr || to->doomed) continue;
    if (!to->Queue(o.text, options_.max_backlog)) {
      Doom(*to, "not reading: over " + std::to_string(options_.max_backlog) +
                    " bytes waiting");
      continue;
    }
    MarkForFlush(*to);
  }
}

// The flag keeps an id on the list once, so many lines queued in a round share one flush.
void ChatServer::MarkForFlush(Connection& c) {
  if (c.flush_pending) return;
  c.flush_pending = true;
  to_flush_.push_back(c.id());
}

// Only marks and lists the connection; Settle closes it. The first reason given is the one logged.
void ChatServer::Doom(Connection& c, std::string reason) {
  if (c.doomed) return;
  c.doomed = true;
  doomed_.emplace_back(c.id(), std::move(reason));
}

void ChatServer::Settle() {
  // Closing tells the room, which queues notices for others; a flush can
  // fail and doom more. Each round removes connections, so this ends.
  while (!doomed_.empty() || !to_flush_.empty()) {
    while (!doomed_.empty()) {
      // Moved out before the call to Close, which can add to doomed_ through Deliver.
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
        // Reached when the peer has ended its input and all output is out; the outer loop then
        // closes it.
        Doom(*c, "closed by peer");
      } else {
        UpdateEvents(*c);
      }
    }
  }
}

// Asks for input only while reading, since a socket at its end stays readable, and for output only
// with a backlog, since an idle socket is nearly always writable. Either would wake the loop
// without pause. The events field remembers what epoll was last told and saves needless calls.
void ChatServer::UpdateEvents(Connection& c) {
  uint32_t want = 0;
  if (c.reading) want |= EPOLLIN;
  if (c.backlog() > 0) want |= EPOLLOUT;
  if (want == c.events) return;
  epoll_event ev{};
  ev.events = want;
  ev.data.u64 = c.id();
  if (::epoll_ctl(epoll_.get(), EPOLL_CTL_MOD, c.fd(), &ev) != 0) {
    Doom(c, SyscallErrorText("epoll_ctl", errno));
    return;
  }
  c.events = want;
}

void ChatServer::Close(UserId id, const std::string& reason) {
  auto it = connections_.find(id);
  if (it == connections_.end()) return;
  Log("disconnect " + it->second->address() + ": " + reason);
  connections_.erase(it);  // closing the socket also ends its epoll watch
  closing_.erase(id);
  std::vector<Outgoing> out;
  // After EndOfInput the user has already left, and ChatRoom ignores the second call.
  room_->Leave(id, &out);
  Deliver(out);
}

// Milliseconds until the earliest of the accept pause, the room's tick and the closing deadlines;
// -1, wait without limit, when there is none.
int ChatServer::Timeout() const {
  std::optional<Clock::time_point> next;
  if (!accepting_) next = resume_accepting_;
  if (std::optional<Clock::time_point> t = room_->NextTick()) {
    if (!next || *t < *next) next = t;
  }
  for (UserId id : closing_) {
    auto it = connections_.find(id);
    if (it == connections_.end()) continue;
    Clock::time_point t = it->second->close_deadline;
    if (!next || t < *next) next = t;
  }
  if (!next) return -1;
  // Rounded up: 0.4 ms left must wait 1 ms, as 0 would spin until the deadline. A deadline already
  // past gives 0, and one far off is cut to a minute and worked out anew after that.
  auto wait =
      std::chrono::ceil<std::chrono::milliseconds>(*next - Clock::now());
  return static_cast<int>(std::clamp<int64_t>(wait.count(), 0, 60000));
}

// Acts on the deadlines Timeout waits for. The last Settle closes what was doomed here, before the
// loop sleeps again.
void ChatServer::Expire() {
  Clock::time_point now = Clock::now();
  if (!accepting_ && now >= resume_accepting_) {
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = kListenerId;
    ::epoll_ctl(epoll_.get(), EPOLL_CTL_MOD, listener_.get(), &ev);
    accepting_ = true;
  }
  for (UserId id : closing_) {
    Connection* c = Find(id);
    if (c != nullptr && now >= c->close_deadline) {
      Doom(*c, "closed by peer; output not taken in time");
    }
  }
  std::optional<Clock::time_point> tick = room_->NextTick();
  if (tick && now >= *tick) {
    std::vector<Outgoing> out;
    room_->Tick(now, &out);
    Deliver(out);
  }
  Settle();
}

Connection* ChatServer::Find(UserId id) {
  auto it = connections_.find(id);
  return it == connections_.end() ? nullptr : it->second.get();
}

// Stops accepting, queues the notice and then flushes until every connection is done or a second
// has passed. Connections are erased directly and not through Close, so the room sends no "left"
// lines to those remaining.
void ChatServer::Shutdown() {
  Log("shutting down");
  listener_.Reset();
  Settle();  // what this round has doomed goes first, as usual
  for (auto& [id, c] : connections_) {
    c->reading = false;  // from now on the socket is only written
    // The notice goes even to a client at its backlog limit.
    c->Queue(kShutdownNotice, options_.max_backlog + sizeof kShutdownNotice);
  }
  Clock::time_point deadline = Clock::now() + kShutdownGrace;
  std::array<epoll_event, 256> events;
  for (;;) {
    for (auto it = connections_.begin(); it != connections_.end();) {
      Connection& c = *it->second;
      Status s = c.Flush();
      if (s.ok() && c.backlog() > 0) {
        // With reading off this leaves only EPOLLOUT, so further input from the peer does not wake
        // the loop.
        UpdateEvents(c);
        ++it;
        continue;
      }
      // What the peer sent last is read and dropped: closing a socket
      // with unread input would reset the connection, and the peer could
      // lose the lines just sent to it.
      for (int i = 0; i < 16; ++i) {
        // At most 16 reads of 64 KiB, 1 MiB in all, so a peer that keeps sending cannot hold up
        // the others.
        if (ReadSome(c.fd(), buffer_.data(), buffer_.size()) <= 0) break;
      }
      Log("disconnect " + c.address() + ": " +
          (s.ok() ? "server shutting down" : s.message()));
      it = connections_.erase(it);
    }
    auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (connections_.empty() || left.count() <= 0) break;
    WaitForEvents(epoll_.get(), events.data(), static_cast<int>(events.size()),
                  static_cast<int>(left.count()));
  }
  // These still had output waiting when the grace period ended; it is dropped with them.
  for (auto& [id, c] : connections_) {
    Log("disconnect " + c->address() +
        ": server shutting down; output not taken in time");
  }
  connections_.clear();
}
