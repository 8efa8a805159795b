#ifndef CHAT_SERVER_LOOP_USER_CONNECTION_H_
#define CHAT_SERVER_LOOP_USER_CONNECTION_H_

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/status.h"
#include "base/unique_fd.h"
#include "server/loop/channel.h"
#include "server/loop/output_queue.h"
#include "server/loop/transport.h"
#include "server/rules/flood_budget.h"
#include "server/rules/line_splitter.h"
#include "server/rules/outgoing.h"
#include "server/rules/output_limit.h"
#include "server/rules/output_memory.h"

class Poller;

/// One client's socket and where it stands: the lines it has sent and
/// the server has not yet handled, its budget of requests, the messages
/// waiting to go out to it, and the phase of its life. It alone decides
/// whether it may read or have another line handled, and what its epoll
/// registration waits for; the loop only asks.
class UserConnection {
 public:
  using Clock = std::chrono::steady_clock;

  /// Where a connection is in its life; it only ever moves down the list.
  enum Phase {
    kHandshaking,  ///< its transport's handshake is under way: not in the room
    kReading,      ///< in the room, read and its lines handled
    kDraining,     ///< the peer has finished sending; its last lines wait
    kLeaving,      ///< out of the room: what is queued goes, then it closes
    kEnding,       ///< cut off: the line that says why goes, then it closes
    kDoomed,       ///< to be closed at the loop's next chance
  };

  /// What a connection needs once its turn is over.
  enum Next {
    kWait,    ///< nothing: it waits for its socket
    kTurn,    ///< another turn: lines wait and the budget allows them
    kHold,    ///< lines wait, the budget does not: held until it refills
    kFinish,  ///< its input has ended and every line is handled
    kReadOn,  ///< bytes wait in its transport, which epoll will not tell
  };

  /// Takes the socket `fd` and the `transport` that works on it; it
  /// begins with the transport's handshake, if there is one.
  UserConnection(UserId id, UniqueFd fd, std::unique_ptr<Transport> transport,
                 std::string address, FloodBudget budget,
                 const OutputLimit::Limits& limits);
  /// Gives back what its output cost to the books it was counted in.
  ~UserConnection();
  UserConnection(const UserConnection&) = delete;
  UserConnection& operator=(const UserConnection&) = delete;

  /// Counts what its output costs in `memory` from now on.
  void CountIn(OutputMemory* memory) { memory_ = memory; }

  UserId id() const { return id_; }
  /// When it came, on the wall clock, and the lines it has sent since.
  std::chrono::sys_seconds since() const { return since_; }
  uint64_t lines_sent() const { return lines_sent_; }
  /// Its name in the room as last seen, for the log; empty before it
  /// joins.
  const std::string& name() const { return name_; }
  void Named(std::string name) { name_ = std::move(name); }
  /// Whether its budget holds its lines back now.
  bool held() const { return held_; }
  int fd() const { return fd_.get(); }
  /// The peer as "IP:port".
  const std::string& address() const { return address_; }
  Phase phase() const { return phase_; }
  FloodBudget& budget() { return budget_; }
  /// Shares `address_budget` with the other connections from its
  /// address: a line must fit both budgets. It must outlive it.
  void ShareBudget(FloodBudget* address_budget) { shared_ = address_budget; }
  /// Takes `lines` off both budgets.
  void Spend(int64_t lines) {
    budget_.Spend(lines);
    if (shared_ != nullptr) shared_->Spend(lines);
  }
  /// When both budgets allow another line.
  Clock::time_point ReadyAt() const {
    Clock::time_point at = budget_.ReadyAt();
    return shared_ != nullptr ? std::max(at, shared_->ReadyAt()) : at;
  }

  /// Registers the socket with `poller`, waiting for input; `handler`
  /// gets its events.
  Status Register(Poller* poller, Channel::Handler handler);

  // The phases, as the loop moves it along.
  bool handshaking() const { return phase_ == kHandshaking; }
  bool doomed() const { return phase_ == kDoomed; }
  /// In the room, its requests heard: reading or draining.
  bool in_room() const { return phase_ == kReading || phase_ == kDraining; }
  /// Whether what the room says still goes to it.
  bool takes_messages() const { return phase_ <= kLeaving; }
  /// Goes on with the handshake; once it is done, the connection reads.
  Transport::Outcome Handshake();
  /// See Transport::TurnAwaySilent().
  bool TurnAwaySilent() { return transport_->TurnAwaySilent(); }
  /// It has left the room; what is queued still goes.
  void Leave() { phase_ = kLeaving; }
  /// The server cuts it off for `why` (as logged): its lines are dropped.
  void End(std::string why);
  /// Why it is being cut off, once it is; empty before.
  const std::string& ending() const { return ending_; }
  /// It is to be closed. False if it was already.
  bool Doom();

  /// Reads once into `buffer` and queues the lines that completes;
  /// kEnded the first time the stream ends (its last line queued too).
  Transport::Outcome Receive(char* buffer, size_t size);
  /// Why the connection failed, when a call says so.
  const std::string& error() const { return transport_->error(); }
  bool HasLine() const { return next_line_ < lines_.size(); }
  /// Whether a turn has something to do: lines wait, its input has
  /// ended, or bytes wait in its transport.
  bool AwaitsTurn() const {
    return HasLine() || phase_ == kDraining || transport_->HasPending();
  }
  /// Whether another line may be handled at `now`: one waits, it is in
  /// the room, and its budget allows.
  bool MayHandleLine(Clock::time_point now);
  /// The next line, which must exist.
  LineSplitter::Piece TakeLine();
  /// What it needs after its turn at `now`.
  Next AfterTurn(Clock::time_point now);

  /// Whether it would read now, but its budget is spent: the loop holds
  /// it back.
  bool OverBudget(Clock::time_point now);
  /// Holds it back until its budget refills; false if it already was.
  bool Hold();
  void Release() { held_ = false; }
  /// Makes its registration wait for what it waits for at `now`: input
  /// when it may read, a way out while output is queued, and whatever
  /// its transport needs besides.
  Status Watch(Clock::time_point now);
  /// The epoll events its registration waits for now.
  uint32_t watched() const { return channel_.events(); }
  /// From now on its socket is only written, and woken for that.
  void WatchOutputOnly();

  /// Whether epoll `events` on its socket let a blocked write go on, or
  /// call for a read (which reports the error or the end, if any).
  bool FlushWaitsFor(uint32_t events) const;
  bool ReadWaitsFor(uint32_t events) const;

  /// Whether a half line of it is being sent now, which must be finished
  /// in time: not while it is held back, through no fault of its own.
  bool LineBegun() const;
  /// Notes whether its half line is being timed; true if that changed.
  bool TimeLine(bool timed);

  /// Appends `message` to the output.
  void Queue(Message message);
  /// Appends bytes [`offset`, `offset` + `size`) of `shared`, a round's
  /// text that every recipient shares (OutputQueue::PushShared()).
  void QueueShared(const Message& shared, size_t offset, size_t size) {
    if (!out_.Extend(shared, offset, size)) {
      QueuePiece(shared, offset, size);
    } else if (memory_ != nullptr) {
      memory_->Add(size);
    }
  }
  /// Sends what the socket takes of the output now. Fails with the
  /// system's text when the connection is broken.
  Status Flush();
  /// Bytes queued and not yet sent.
  size_t backlog() const { return out_.bytes() + transport_->unsent(); }
  /// What the output queued costs: its bytes and its entries.
  size_t cost() const { return out_.cost() + transport_->unsent(); }
  /// Drops the output queued but the message going out now, so that
  /// what is queued next goes soon and the memory comes back at once.
  void DropOutput();
  /// Checks the output against its limits at `now`; sets `*deadline_moved`
  /// when the deadline of the soft limit has moved, to `*deadline`.
  OutputLimit::Verdict CheckOutput(Clock::time_point now, bool* deadline_moved,
                                   std::optional<Clock::time_point>* deadline);
  std::string DescribeLimit(OutputLimit::Verdict v) const {
    return limit_.Describe(v);
  }

  /// Whether it waits in the loop's list of ones to settle, or to have
  /// a turn: true when it has just been put there.
  bool MarkToSettle() {
    if (to_settle_) return false;  // the usual case: no store
    return to_settle_ = true;
  }
  void Settled() { to_settle_ = false; }
  bool MarkForTurn() {
    if (turn_pending_) return false;
    return turn_pending_ = true;
  }
  void TurnBegins() { turn_pending_ = false; }

 private:
  /// Whether it waits for more input, the budget aside: the lines read
  /// before are all handled, and it is not held back.
  bool WantsInput() const { return phase_ <= kReading && !HasLine() && !held_; }
  /// Whether both budgets allow another line at `now`.
  bool Allows(Clock::time_point now) {
    bool own = budget_.Allows(now);
    return (shared_ == nullptr || shared_->Allows(now)) && own;
  }
  /// QueueShared() into a piece of its own.
  void QueuePiece(const Message& shared, size_t offset, size_t size);
  /// Brings the server's books up to what the output costs now, which
  /// was `before`.
  void Recount(size_t before);

  // What every delivery to it touches, side by side, first: a line to
  // a thousand users reads a thousand of these.
  Phase phase_;
  bool to_settle_ = false;
  OutputMemory* memory_ = nullptr;
  OutputQueue out_;

  UserId id_;
  UniqueFd fd_;
  std::string address_;
  std::chrono::sys_seconds since_;
  uint64_t lines_sent_ = 0;
  std::string name_;
  std::string ending_;
  LineSplitter splitter_;
  // Lines cut and not yet handled, from next_line_ on. The server reads
  // again only once they are all handled, so one read's worth at most.
  std::vector<LineSplitter::Piece> lines_;
  size_t next_line_ = 0;
  FloodBudget budget_;
  FloodBudget* shared_ = nullptr;  // its address's, if shared
  bool held_ = false;
  bool line_timed_ = false;
  OutputLimit limit_;
  std::optional<Clock::time_point> soft_until_;
  bool turn_pending_ = false;
  // After the socket: its watch ends before the socket closes.
  Channel channel_;
  // Declared last: a TLS close goes out before the socket closes.
  std::unique_ptr<Transport> transport_;
};

/// The server's connections, by id.
using UserConnections =
    std::unordered_map<UserId, std::unique_ptr<UserConnection>>;

#endif  // CHAT_SERVER_LOOP_USER_CONNECTION_H_
