/*
 * Keeps bans in one vector, in the order they were put in and with one per mask, since Add and
 * Restore both call Lift before they append. A ban that has run out stays there until Expire takes
 * it out, so Match and Answer compare it with the caller's time themselves, and a late Expire
 * keeps nobody out longer.
 */
#include "server/control/ban_list.h"

#include <algorithm>
#include <utility>

namespace {

// The end is exclusive: 60 seconds from 0 hold at 59 but not at 60.
bool InForce(const BanList::Ban& ban, BanList::Time now) {
  return !ban.until || now < *ban.until;
}

}  // namespace

bool BanList::Add(const AddressMask& mask, Time now,
                  std::optional<std::chrono::seconds> length,
                  std::string reason) {
  Ban ban{mask, now, std::nullopt, std::move(reason)};
  if (length) ban.until = now + *length;
  // The new ban goes to the back, so a replaced one loses its place as the older.
  bool replaced = Lift(mask);
  bans_.push_back(std::move(ban));
  return replaced;
}

void BanList::Restore(Ban ban) {
  Lift(ban.mask);
  bans_.push_back(std::move(ban));
}

bool BanList::Lift(const AddressMask& mask) {
  auto it = std::find_if(bans_.begin(), bans_.end(),
                         [&](const Ban& ban) { return ban.mask == mask; });
  if (it == bans_.end()) return false;
  bans_.erase(it);
  return true;
}

const BanList::Ban* BanList::Match(const IpAddress& address, Time now) const {
  for (const Ban& ban : bans_) {
    if (InForce(ban, now) && ban.mask.Matches(address)) return &ban;
  }
  return nullptr;
}

std::vector<BanList::Ban> BanList::Expire(Time now) {
  std::vector<Ban> gone;
  // Stable, because Match takes the first hit as the oldest.
  auto keep =
      std::stable_partition(bans_.begin(), bans_.end(),
                            [&](const Ban& ban) { return InForce(ban, now); });
  std::move(keep, bans_.end(), std::back_inserter(gone));
  bans_.erase(keep, bans_.end());
  return gone;
}

// Run-out bans count until Expire is called, so the moment may be past.
std::optional<BanList::Time> BanList::NextExpiry() const {
  std::optional<Time> next;
  for (const Ban& ban : bans_) {
    if (ban.until && (!next || *ban.until < *next)) next = ban.until;
  }
  return next;
}

ControlAnswer BanList::Answer(Time now) const {
  ControlAnswer answer;
  for (const Ban& ban : bans_) {
    if (!InForce(ban, now)) continue;
    answer.rows.push_back(
        {"ban",
         {ban.mask.Text(), TimeText(ban.since),
          ban.until ? TimeText(*ban.until) : "-", ban.reason}});
  }
  return answer;
}
