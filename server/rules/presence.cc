#include "server/rules/presence.h"

bool Presence::Joined(UserId id, std::string_view key, size_t users) {
  bool quiet = false;
  bool announce = Arrival(key, users, &quiet);
  if (quiet) quiet_.insert(id);
  return announce;
}

bool Presence::Left(UserId id, size_t users) {
  return Departure(users, quiet_.erase(id) != 0);
}

bool Presence::JoinedElsewhere(const std::string& name, std::string_view key,
                               size_t users) {
  bool quiet = false;
  bool announce = Arrival(key, users, &quiet);
  if (quiet) quiet_elsewhere_.insert(name);
  return announce;
}

bool Presence::LeftElsewhere(const std::string& name, size_t users) {
  return Departure(users, quiet_elsewhere_.erase(name) != 0);
}

void Presence::RenamedElsewhere(const std::string& old,
                                const std::string& name) {
  if (quiet_elsewhere_.erase(old) != 0) quiet_elsewhere_.insert(name);
}

bool Presence::Arrival(std::string_view key, size_t users, bool* quiet) {
  // A budget is spent only on what would be announced: a big room
  // gathers everybody, and an address is not charged for that.
  if (users <= limits_.room) {
    if (addresses_.Take(key, now_)) return true;
    *quiet = true;
  }
  ++gathered_.joined;
  Gather();
  return false;
}

bool Presence::Departure(size_t users, bool was_quiet) {
  if (users <= limits_.room && !was_quiet) return true;
  ++gathered_.left;
  Gather();
  return false;
}

void Presence::Gather() {
  // The last tick is at most a turn of the loop ago: the interval starts
  // then.
  if (!due_) due_ = now_ + limits_.interval;
}

std::optional<Presence::Summary> Presence::Tick(Clock::time_point now) {
  now_ = now;
  if (!due_ || now < *due_) return std::nullopt;
  Summary s = gathered_;
  gathered_ = {};
  due_.reset();
  return s;
}

std::optional<Presence::Clock::time_point> Presence::NextTick() const {
  return due_;
}
