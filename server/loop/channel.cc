/*
 * Moves, alters and ends one epoll registration; while poller_ is null, Watch and Close return at
 * once.
 */
#include "server/loop/channel.h"

#include <sys/epoll.h>

#include <utility>

#include "server/loop/poller.h"

Channel& Channel::operator=(Channel&& other) noexcept {
  if (this != &other) {
    // Without this, the registration held so far would be overwritten and never removed.
    Close();
    poller_ = std::exchange(other.poller_, nullptr);
    tag_ = std::exchange(other.tag_, 0);
    fd_ = std::exchange(other.fd_, -1);
    events_ = std::exchange(other.events_, 0);
  }
  return *this;
}

Status Channel::Watch(uint32_t events) {
  if (poller_ == nullptr || events == events_) return Status();
  Status s = poller_->Control(EPOLL_CTL_MOD, fd_, tag_, events);
  // Kept only on success, so the same request after a failure tries again.
  if (s.ok()) events_ = events;
  return s;
}

void Channel::Close() {
  if (poller_ == nullptr) return;
  // poller_ is null before Remove runs, so a repeated or nested Close does nothing.
  std::exchange(poller_, nullptr)->Remove(tag_, fd_);
  tag_ = 0;
  fd_ = -1;
  events_ = 0;
}
