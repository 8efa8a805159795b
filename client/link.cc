#include "client/link.h"

#include <algorithm>
#include <random>
#include <utility>

#include "client/console.h"
#include "client/requests.h"
#include "client/typed_input.h"

namespace {

using Clock = std::chrono::steady_clock;

// While a mark is shown, how often its count of queued lines is brought
// up to date: often enough to follow, rarely enough that a paste of
// many lines is not drawn line by line.
constexpr std::chrono::milliseconds kMarkRefresh{250};

// A random jitter from -1 to 1 for the reconnection delays.
double Jitter() {
  static thread_local std::mt19937 random{std::random_device{}()};
  return std::uniform_real_distribution<double>(-1.0, 1.0)(random);
}

}  // namespace

Link::Link(std::unique_ptr<Connection> first, Connect connect,
           std::string address, Output* output)
    : connect_(std::move(connect)),
      address_(std::move(address)),
      output_(*output),
      reading_(std::move(first)) {
  plan_.Connected(Clock::now());
  {
    MutexLock hold(&mu_);
    current_ = reading_;
  }
  // Never joined: they live as long as the process.
  StartBackgroundThread([this] { Send(); });
  StartBackgroundThread([this] { Watch(); });
}

ssize_t Link::Read(char* buf, size_t size) {
  ssize_t n = reading_->Read(buf, size);
  if (n <= 0) {
    // No line goes to a connection known to be over; they wait for the
    // next one.
    MutexLock hold(&mu_);
    if (current_ == reading_) current_.reset();
  }
  return n;
}

std::string Link::ReadErrorText(int error) const {
  return reading_->ReadErrorText(error);
}

Status Link::Write(std::string_view data) {
  MutexLock hold(&mu_);
  if (queue_.empty() || queue_.back().bytes.size() + data.size() > kMaxWrite) {
    queue_.emplace_back();
    queue_.back().bytes.reserve(std::max(data.size(), kMaxWrite));
  }
  queue_.back().bytes.append(data);
  ++queue_.back().lines;
  ++queued_lines_;
  changed_.NotifyAll();
  UpdateMark(false);
  return Status();
}

void Link::SetName(std::string name) {
  MutexLock hold(&mu_);
  name_ = std::move(name);
  changed_.NotifyAll();
}

void Link::Drain(std::chrono::milliseconds limit) {
  const Clock::time_point deadline = Clock::now() + limit;
  MutexLock hold(&mu_);
  while (current_ != nullptr && Clock::now() < deadline &&
         (queued_lines_ > 0 || writing_lines_ > 0 || NameDue())) {
    changed_.WaitUntil(&mu_, deadline);
  }
}

bool Link::NameDue() const {
  return !name_.empty() && named_generation_ != generation_;
}

void Link::Send() {
  for (;;) {
    std::shared_ptr<Connection> conn;
    Block block;
    std::string name;
    uint64_t generation;
    {
      MutexLock hold(&mu_);
      while (current_ == nullptr || (queue_.empty() && !NameDue())) {
        changed_.Wait(&mu_);
      }
      conn = current_;
      generation = generation_;
      // Every new connection hears the name first, before any queued line.
      if (NameDue()) name = RenameRequest(name_);
      named_generation_ = generation_;
      if (name.empty()) {
        block = std::move(queue_.front());
        queue_.pop_front();
        queued_lines_ -= block.lines;
      }
      writing_lines_ = block.lines;
      writing_since_ = Clock::now();
      // The watcher times the write from now.
      changed_.NotifyAll();
    }
    Status sent = conn->Write(name.empty() ? block.bytes : name);
    MutexLock hold(&mu_);
    writing_lines_ = 0;
    if (!sent.ok()) {
      // The connection is broken and the receiver finds out: the lines go
      // again, whole and in order, on the next one, after the name.
      if (block.lines > 0) {
        queued_lines_ += block.lines;
        queue_.push_front(std::move(block));
      }
      while (generation_ == generation) changed_.Wait(&mu_);
    }
    changed_.NotifyAll();
    UpdateMark(false);
  }
}

void Link::Watch() {
  MutexLock hold(&mu_);
  for (;;) {
    if (!shown_mark_.empty() || writing_lines_ > 0) {
      Clock::time_point wake = Clock::now() + kMarkRefresh;
      if (writing_lines_ > 0) {
        wake = std::min(wake, writing_since_ + kShowQueueAfter);
      }
      changed_.WaitUntil(&mu_, wake);
    } else {
      changed_.Wait(&mu_);
    }
    UpdateMark(true);
  }
}

void Link::UpdateMark(bool refresh) {
  const size_t waiting = queued_lines_ + writing_lines_;
  const bool stalled =
      writing_lines_ > 0 && Clock::now() - writing_since_ >= kShowQueueAfter;
  std::string inner = state_;
  if (waiting > 0 && (!state_.empty() || stalled)) {
    if (!inner.empty()) inner += ", ";
    inner += std::to_string(waiting) + " queued";
  }
  std::string mark = inner.empty() ? "" : "[" + inner + "] ";
  if (mark == shown_mark_) return;
  // A count that changes with every line of a paste is drawn at most
  // every kMarkRefresh; the watcher draws the rest.
  if (!refresh && !mark.empty() && !shown_mark_.empty() &&
      Clock::now() - marked_at_ < kMarkRefresh) {
    return;
  }
  shown_mark_ = mark;
  marked_at_ = Clock::now();
  output_.ShowMark(mark);
}

void Link::SetState(std::string state) {
  MutexLock hold(&mu_);
  state_ = std::move(state);
  UpdateMark(true);
}

void Link::CountDown(Clock::time_point deadline) {
  for (;;) {
    const Clock::duration left = deadline - Clock::now();
    if (left <= Clock::duration::zero()) return;
    // Whole seconds, rounded up: "1 s" until the try.
    const auto seconds = std::chrono::ceil<std::chrono::seconds>(left).count();
    SetState("disconnected, next try in " + std::to_string(seconds) + " s");
    MutexLock hold(&mu_);
    changed_.WaitUntil(&mu_, deadline - std::chrono::seconds(seconds - 1));
  }
}

void Link::Reconnect() {
  {
    MutexLock hold(&mu_);
    current_.reset();
    state_ = "disconnected";
    // Telling the end marked the line so already.
    shown_mark_ = TypedInput::kDisconnectedMark;
    UpdateMark(true);
  }
  // A write that still waits on the old connection (a server that closed
  // its side and reads no more) gives up now, and its lines go again.
  reading_->Shutdown();
  reading_.reset();

  Clock::time_point next = plan_.Lost(Clock::now(), Jitter());
  std::unique_ptr<Connection> fresh;
  for (;;) {
    CountDown(next);
    SetState("connecting");
    if (connect_(&fresh).ok()) break;
    next = plan_.Failed(Clock::now(), Jitter());
  }
  plan_.Connected(Clock::now());
  reading_ = std::move(fresh);
  output_.ShowNotice("reconnected to " + address_);
  MutexLock hold(&mu_);
  current_ = reading_;
  ++generation_;
  state_.clear();
  changed_.NotifyAll();
  UpdateMark(true);
}
