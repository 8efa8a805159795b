/*
 * Keeps one entry per key, with the mute's end and whether the user was told. Queries compare that
 * end with the caller's time, so a mute stops counting on time even before Expire drops its entry.
 */
#include "server/control/mute_list.h"

#include <utility>

#include "server/control/control_answer.h"

void MuteList::Mute(std::string key, Time until) {
  muted_[std::move(key)] = {until, false};
}

std::optional<MuteList::Time> MuteList::MutedUntil(std::string_view key,
                                                   Time now) const {
  auto it = muted_.find(key);
  // The end itself is no longer muted: with until at 100, 99 is muted and 100 is not. ShouldTell
  // and Expire draw the same boundary.
  if (it == muted_.end() || now >= it->second.until) return std::nullopt;
  return it->second.until;
}

bool MuteList::ShouldTell(std::string_view key, Time now) {
  auto it = muted_.find(key);
  if (it == muted_.end() || now >= it->second.until || it->second.told) {
    return false;
  }
  it->second.told = true;
  return true;
}

void MuteList::Expire(Time now) {
  std::erase_if(muted_,
                [&](const auto& entry) { return now >= entry.second.until; });
}

// Takes no time to compare with, so a mute that has run out is still listed until Expire is
// called.
std::vector<std::pair<std::string, MuteList::Time>> MuteList::List() const {
  std::vector<std::pair<std::string, Time>> list;
  for (const auto& [key, entry] : muted_) list.emplace_back(key, entry.until);
  return list;
}

std::string MutedText(MuteList::Time until) {
  return "you are muted by an operator until " + TimeText(until) +
         " (UTC): nobody sees your lines";
}
