#include "server/loop/poller.h"

#include <errno.h>
#include <sys/epoll.h>

#include <utility>

#include "base/fd_io.h"
#include "server/loop/socket_io.h"

namespace {

// Events taken from the kernel per wait.
constexpr size_t kEventsPerWait = 256;

}  // namespace

Status Poller::Open() {
  epoll_ = CreateEpoll();
  if (!epoll_.valid()) {
    return Status::Error(SyscallErrorText("epoll_create1", errno));
  }
  events_.resize(kEventsPerWait);
  return Status();
}

Status Poller::Add(int fd, uint32_t events, Handler handler, Channel* channel,
                   Priority priority) {
  uint64_t tag = next_tag_++;
  Status s = Control(EPOLL_CTL_ADD, fd, tag, events);
  if (!s.ok()) return s;
  entries_.emplace(tag, Entry{std::move(handler), priority, true});
  *channel = Channel();
  channel->poller_ = this;
  channel->tag_ = tag;
  channel->fd_ = fd;
  channel->events_ = events;
  return Status();
}

Status Poller::Control(int op, int fd, uint64_t tag, uint32_t events) {
  epoll_event ev{};
  ev.events = events;
  ev.data.u64 = tag;
  if (ControlEpoll(epoll_.get(), op, fd, &ev) != 0) {
    return Status::Error(SyscallErrorText("epoll_ctl", errno));
  }
  return Status();
}

void Poller::Remove(uint64_t tag, int fd) {
  // The descriptor may be gone already (hiredis closes its own), which
  // ended the watch too: the error is of no interest.
  ControlEpoll(epoll_.get(), EPOLL_CTL_DEL, fd, nullptr);
  auto it = entries_.find(tag);
  if (it == entries_.end()) return;
  if (dispatching_) {
    // Its handler may be the one running: erased after the round.
    it->second.live = false;
    removed_.push_back(tag);
  } else {
    entries_.erase(it);
  }
}

Status Poller::Poll(int timeout_ms) {
  int n = WaitForEvents(epoll_.get(), events_.data(),
                        static_cast<int>(events_.size()), timeout_ms);
  if (n < 0) return Status::Error(SyscallErrorText("epoll_wait", errno));
  dispatching_ = true;
  interrupted_ = false;
  // Urgent handlers at once, the others after them in the order their
  // events came. Entries stay put while the round lasts (see Remove).
  ready_.clear();
  for (int i = 0; i < n && !interrupted_; ++i) {
    const epoll_event& ev = events_[static_cast<size_t>(i)];
    auto it = entries_.find(ev.data.u64);
    if (it == entries_.end()) continue;
    if (it->second.priority == kUrgent) {
      if (it->second.live) it->second.handler(ev.events);
    } else {
      ready_.emplace_back(&it->second, ev.events);
    }
  }
  for (size_t i = 0; i < ready_.size() && !interrupted_; ++i) {
    auto [entry, events] = ready_[i];
    if (entry->live) entry->handler(events);
  }
  dispatching_ = false;
  for (uint64_t tag : removed_) entries_.erase(tag);
  removed_.clear();
  return Status();
}

void Poller::Wait(int timeout_ms) {
  WaitForEvents(epoll_.get(), events_.data(), static_cast<int>(events_.size()),
                timeout_ms);
}

void Poller::Compact() {
  entries_.rehash(0);  // buckets for as many as there are now
  removed_.shrink_to_fit();
  ready_.shrink_to_fit();
}
