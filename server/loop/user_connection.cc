/*
 * Moves one client's connection through its phases, cuts what its transport reads into lines and
 * counts what its output costs. Receive() fills the list of lines, TakeLine() empties it from the
 * front, and AfterTurn() tells the caller what the state left behind calls for. Watch() derives
 * the epoll mask from that same state: phase, waiting lines, hold, budget and backlog. Output is
 * costed before and after a change, so that the server's books move by the difference.
 */
#include "server/loop/user_connection.h"

#include <sys/epoll.h>

#include <utility>

#include "server/loop/poller.h"

// phase_ is declared first and transport_ last, so the handshake is asked about while the
// parameter still owns the transport.
UserConnection::UserConnection(UserId id, UniqueFd fd,
                               std::unique_ptr<Transport> transport,
                               std::string address, FloodBudget budget,
                               const OutputLimit::Limits& limits)
    : phase_(transport->handshaking() ? kHandshaking : kReading),
      id_(id),
      fd_(std::move(fd)),
      address_(std::move(address)),
      since_(std::chrono::floor<std::chrono::seconds>(
          std::chrono::system_clock::now())),
      budget_(budget),
      limit_(limits),
      transport_(std::move(transport)) {}

UserConnection::~UserConnection() {
  // Members are still alive in this body, so cost() can read the queue and the transport; the
  // books must outlive the connection.
  if (memory_ != nullptr) memory_->Remove(cost());
}

Status UserConnection::Register(Poller* poller, Channel::Handler handler) {
  return poller->Add(fd_.get(), EPOLLIN, std::move(handler), &channel_);
}

Transport::Outcome UserConnection::Handshake() {
  Transport::Outcome outcome = transport_->Handshake();
  if (outcome == Transport::kOk && phase_ == kHandshaking) phase_ = kReading;
  return outcome;
}

void UserConnection::End(std::string why) {
  phase_ = kEnding;
  ending_ = std::move(why);
  lines_.clear();
  next_line_ = 0;
}

bool UserConnection::Doom() {
  if (phase_ == kDoomed) return false;
  phase_ = kDoomed;
  return true;
}

Transport::Outcome UserConnection::Receive(char* buffer, size_t size) {
  size_t got = 0;
  Transport::Outcome outcome = transport_->Read(buffer, size, &got);
  if (outcome == Transport::kOk) {
    splitter_.Feed({buffer, got}, &lines_);
  } else if (outcome == Transport::kEnded && phase_ == kReading) {
    // Only an end met while reading turns the unfinished text into a last line: after "last"
    // without a newline, this queues "last". A connection already leaving or ending must not fall
    // back to kDraining.
    splitter_.Finish(&lines_);
    phase_ = kDraining;
  }
  return outcome;
}

bool UserConnection::MayHandleLine(Clock::time_point now) {
  return HasLine() && in_room() && Allows(now);
}

LineSplitter::Piece UserConnection::TakeLine() {
  LineSplitter::Piece piece = std::move(lines_[next_line_++]);
  ++lines_sent_;
  if (next_line_ == lines_.size()) {
    lines_.clear();  // keeps its memory for the next read
    next_line_ = 0;
  }
  return piece;
}

UserConnection::Next UserConnection::AfterTurn(Clock::time_point now) {
  if (!in_room()) return kWait;
  // Lines are asked about before the end of input: with a line left and the budget spent, a
  // draining connection gets kHold, and kFinish only after that line is handled.
  if (HasLine()) return Allows(now) ? kTurn : kHold;
  if (phase_ == kDraining) return kFinish;
  if (transport_->HasPending() && Allows(now)) return kReadOn;
  return kWait;
}

// Read only when every line read before is handled and the budget allows
// another: what is not read stays with TCP, which pushes back.
bool UserConnection::OverBudget(Clock::time_point now) {
  return WantsInput() && !Allows(now);
}

bool UserConnection::Hold() { return !std::exchange(held_, true); }

Status UserConnection::Watch(Clock::time_point now) {
  uint32_t want = 0;
  if (WantsInput() && Allows(now)) want |= EPOLLIN;
  if (backlog() > 0) want |= EPOLLOUT;
  return channel_.Watch(transport_->Events(want));
}

void UserConnection::WatchOutputOnly() { channel_.Watch(EPOLLOUT); }

bool UserConnection::FlushWaitsFor(uint32_t events) const {
  return (events & EPOLLOUT) ||
         ((events & EPOLLIN) && transport_->write_wants() == EPOLLIN);
}

bool UserConnection::ReadWaitsFor(uint32_t events) const {
  if (HasLine()) return false;
  // A TLS read may wait for the socket to be writable.
  if ((events & EPOLLOUT) && transport_->read_wants() == EPOLLOUT) return true;
  // The registered mask counts, not just the event: epoll reports EPOLLHUP and EPOLLERR even when
  // unasked, and a connection held back must not read on them.
  return phase_ <= kReading && (channel_.events() & EPOLLIN) &&
         (events & (EPOLLIN | EPOLLHUP | EPOLLERR));
}

bool UserConnection::LineBegun() const {
  return splitter_.pending() > 0 && (channel_.events() & EPOLLIN);
}

bool UserConnection::TimeLine(bool timed) {
  return std::exchange(line_timed_, timed) != timed;
}

void UserConnection::Queue(Message message) {
  size_t before = cost();
  out_.Push(std::move(message));
  Recount(before);
}

void UserConnection::QueuePiece(const Message& shared, size_t offset,
                                size_t size) {
  size_t before = cost();
  out_.PushShared(shared, offset, size);
  Recount(before);
}

Status UserConnection::Flush() {
  size_t before = cost();
  Status s = transport_->Flush(&out_);
  Recount(before);
  return s;
}

void UserConnection::DropOutput() {
  size_t before = cost();
  out_.DropAllButBegun();
  Recount(before);
}

void UserConnection::Recount(size_t before) {
  if (memory_ == nullptr) return;
  size_t now = cost();
  // The costs are unsigned, so the smaller is taken from the larger and the difference cannot
  // wrap.
  if (now > before) {
    memory_->Add(now - before);
  } else {
    memory_->Remove(before - now);
  }
}

OutputLimit::Verdict UserConnection::CheckOutput(
    Clock::time_point now, bool* deadline_moved,
    std::optional<Clock::time_point>* deadline) {
  OutputLimit::Verdict verdict = limit_.Check(cost(), now);
  // Comparing optionals makes a deadline that appears or vanishes count as moved too.
  std::optional<Clock::time_point> until = limit_.Deadline();
  *deadline_moved = until != soft_until_;  // most flushes change nothing
  soft_until_ = until;
  *deadline = until;
  return verdict;
}
