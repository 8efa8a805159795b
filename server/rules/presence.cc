#include "server/rules/presence.h"

bool Presence::Joined(UserId id, std::string_view key, size_t users) {
  // A budget is spent only on what would be announced: a big room
  // gathers everybody, and an address is not charged for that.
  if (users > limits_.room) {
    ++gathered_.joined;
    Gather();
    return false;
  }
  bool announce = id == 0 || addresses_.Take(key, now_);
  if (!announce) {
    quiet_.insert(id);
    ++gathered_.joined;
    Gather();
  }
  return announce;
}

bool Presence::Left(UserId id, size_t users) {
  bool was_quiet = id != 0 && quiet_.erase(id) != 0;
  if (users <= limits_.room && !was_quiet) return true;
  ++gathered_.left;
  Gather();
  return false;
}

void Presence::Gather() {
  gathering_ = true;
  // The last tick is at most a turn of the loop ago: the interval starts
  // then. Before the first tick, at the first.
  if (!due_ && ticked_) due_ = now_ + limits_.interval;
}

std::optional<Presence::Summary> Presence::Tick(Clock::time_point now) {
  now_ = now;
  ticked_ = true;
  if (gathering_ && !due_) due_ = now + limits_.interval;
  if (!due_ || now < *due_) return std::nullopt;
  Summary s = gathered_;
  gathered_ = {};
  gathering_ = false;
  due_.reset();
  return s;
}

std::optional<Presence::Clock::time_point> Presence::NextTick() const {
  if (gathering_ && !due_) return now_;  // the first tick, at once
  return due_;
}
