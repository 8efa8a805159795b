/*
 * Tracks how far Redis has got with each local user's name and turns arrivals, departures, renames
 * and refreshes into commands. A claim goes from kNone to kPending when it is sent, and to kHeld
 * when Redis answers 1. Answers come later, when the user may have left or changed its name, so
 * they are checked against the present users before they count. version_ has to rise before the
 * message about a change is sealed, since Seal writes the current value into it.
 */
#include "server/cluster/local_names.h"

#include <utility>

#include "server/cluster/envelope.h"
#include "server/cluster/payload.h"

namespace {

// An error or a reply of another type is neither one nor zero; callers treat that as no verdict on
// the name, not as a refusal.
bool IsOne(const RedisReply& r) {
  return r.type == RedisReply::kInteger && r.integer == 1;
}
bool IsZero(const RedisReply& r) {
  return r.type == RedisReply::kInteger && r.integer == 0;
}

}  // namespace

LocalNames::LocalNames(std::string token, ClusterCommands* commands,
                       const Roster* roster)
    : token_(std::move(token)), commands_(commands), roster_(roster) {}

std::string LocalNames::Seal(std::string_view kind, std::string payload) {
  return Seal(kind, std::move(payload), version_);
}

std::string LocalNames::Seal(std::string_view kind, std::string payload,
                             uint64_t version) {
  return EncodeEnvelope(
      {token_, ++seq_, std::string(kind), version, std::move(payload)});
}

std::string LocalNames::SealLine(const Outbox::Line& line, uint64_t* seq) {
  // A line with no addressee is public and gets the time, or 0 while no clock is set. Seal raises
  // seq_, so the number is read only after it.
  std::string message =
      line.to.empty()
          ? Seal(Envelope::kPublic,
                 payload::Encode(payload::Public{line.from, line.text,
                                                 wall_ms_ ? wall_ms_() : 0}))
          : Seal(Envelope::kPrivate, payload::Encode(payload::Private{
                                         line.to, line.from, line.text}));
  *seq = seq_;
  return message;
}

void LocalNames::Joined(UserId id, const std::string& name, bool up,
                        ClusterActions* out) {
  locals_[id].address = name;
  // Raised even while the link is down: the list has changed whether or not anyone can be told
  // now.
  ++version_;
  if (up) SendClaim(id, Seal(Envelope::kJoin, name), out);
}

void LocalNames::Left(UserId id, const std::string& name, bool up,
                      ClusterActions* out) {
  auto it = locals_.find(id);
  if (it == locals_.end()) return;
  // Copied before the entry goes, as it decides the rest. A held name is released, or queued while
  // the link is down. A pending one is left to Claimed or Refreshed, which find the user gone.
  // With kNone there is nothing to release, and only the list's number moves.
  Claim claim = it->second.claim;
  locals_.erase(it);
  // A name being claimed is released when the answer comes.
  if (claim == Claim::kHeld) {
    if (up) {
      SendRelease(name, out);
    } else {
      to_release_.push_back(name);
      ++version_;
    }
  } else if (claim == Claim::kNone) {
    ++version_;
  }
}

RenameAnswer LocalNames::Rename(UserId id, const std::string& old,
                                const std::string& name, ClusterActions* out) {
  Local& local = locals_[id];
  // Commands run in order: a rename right after the claim of the name a
  // user came with follows that claim.
  if (local.renaming) return RenameAnswer::kUnderWay;
  local.renaming = true;
  ++version_;
  commands_->Rename(
      id, name, old, version_,
      Seal(Envelope::kRename, payload::Encode(payload::Rename{old, name})),
      out);
  // The outcome follows from Renamed, or from Abandoned if the link is lost first.
  return RenameAnswer::kLater;
}

void LocalNames::Reclaim(UserId id, const std::string& old, bool up,
                         ClusterActions* out) {
  // Back to kNone, so that with the link down the next Refresh claims the new name.
  locals_[id].claim = Claim::kNone;
  ++version_;
  // The others may still know the user by the old name.
  if (up) {
    SendClaim(id,
              Seal(Envelope::kRename,
                   payload::Encode(payload::Rename{old, roster_->NameOf(id)})),
              out);
  }
}

const std::string& LocalNames::AddressOf(UserId id) const {
  // Static, because a reference to it is returned.
  static const std::string kNone;
  auto it = locals_.find(id);
  return it == locals_.end() ? kNone : it->second.address;
}

void LocalNames::Up(ClusterActions* out) {
  std::vector<std::string> released;
  // Emptied before sending, so each name is released once. The releases come before the refresh
  // because each raises version_, which the refresh then sends. Refresh passes over pending names,
  // so commands lost with the old link must have gone through Abandoned by now.
  released.swap(to_release_);
  for (const std::string& name : released) SendRelease(name, out);
  Refresh(out);
}

void LocalNames::Refresh(ClusterActions* out) {
  std::vector<std::pair<UserId, std::string>> names;
  // Names whose claim or rename is on its way are settled by its answer.
  for (auto& [id, local] : locals_) {
    if (local.renaming || local.claim == Claim::kPending) continue;
    // Marked as pending, so that if the user leaves before the answer, the answer releases the
    // name. A held name stays held while it is renewed.
    if (local.claim == Claim::kNone) local.claim = Claim::kPending;
    names.emplace_back(id, roster_->NameOf(id));
  }
  commands_->Refresh(version_, std::move(names), out);
}

bool LocalNames::Claimed(const Pending& p, const RedisReply& reply,
                         ClusterActions* out) {
  if (!Current(p.user, p.name)) {
    // Redis has given the name to a user who left or was renamed meanwhile; Left did not release
    // it, as the claim was still pending.
    if (IsOne(reply)) SendRelease(p.name, out);  // its user has gone
  } else if (IsOne(reply)) {
    locals_[p.user].claim = Claim::kHeld;
  } else if (IsZero(reply)) {
    // Another node's user has the name. The claim stays pending until Reclaim resets it under the
    // user's new name.
    return true;
  } else {
    locals_[p.user].claim = Claim::kNone;  // the next refresh retries
  }
  return false;
}

std::optional<RenameAnswer> LocalNames::Renamed(const Pending& p,
                                                const RedisReply& reply,
                                                ClusterActions* out) {
  auto local = locals_.find(p.user);
  if (local == locals_.end()) {
    // The user left while the rename was on its way, so a name just gained has no holder here and
    // is given back.
    if (IsOne(reply)) SendRelease(p.name, out);
    return std::nullopt;
  }
  local->second.renaming = false;
  if (IsOne(reply)) return RenameAnswer::kDone;
  // Nothing changed, but the change had its number: were the others to
  // wait for it, they could tell our next rename only as a user leaving
  // and another joining.
  commands_->Append(Seal(Envelope::kSkipped, "", p.version), out);
  // Redis's own words are for the log, not for users.
  return IsZero(reply) ? RenameAnswer::kTaken : RenameAnswer::kOutOfTouch;
}

void LocalNames::Refreshed(const Pending& p, const RedisReply& reply,
                           const std::function<void(UserId)>& lost,
                           ClusterActions* out) {
  for (size_t i = 0; i < p.refreshed.size(); ++i) {
    const auto& [user, name] = p.refreshed[i];
    // The reply may hold fewer elements than names were sent, none at all for an error. The names
    // without an element go to Unclaim, which resets pending claims and leaves held ones as they
    // are.
    bool answered = i < reply.elements.size();
    bool mine = answered && IsOne(reply.elements[i]);
    if (!Current(user, name)) {
      if (mine) SendRelease(name, out);
    } else if (mine) {
      locals_[user].claim = Claim::kHeld;
    } else if (answered && IsZero(reply.elements[i])) {
      lost(user);
    } else {
      Unclaim(user);
    }
  }
}

bool LocalNames::Abandoned(const Pending& p) {
  switch (p.kind) {
    case Pending::kRename: {
      auto it = locals_.find(p.user);
      if (it == locals_.end()) return false;
      // Left set, it would make Rename refuse this user from then on and Refresh pass over its
      // name.
      it->second.renaming = false;
      return true;
    }
    case Pending::kClaim:
      // Back to kNone, so the next refresh sends the claim again.
      Unclaim(p.user);
      break;
    case Pending::kRefresh:
      for (const auto& [user, name] : p.refreshed) Unclaim(user);
      break;
    case Pending::kLoad:
    case Pending::kRead:
    case Pending::kAppend:
      break;
  }
  return false;
}

void LocalNames::SendClaim(UserId id, std::string announcement,
                           ClusterActions* out) {
  locals_[id].claim = Claim::kPending;
  commands_->Claim(id, roster_->NameOf(id), version_, std::move(announcement),
                   out);
}

void LocalNames::SendRelease(const std::string& name, ClusterActions* out) {
  // Raised here, so callers must not do it too; Left does so itself only where it sends no
  // release.
  ++version_;
  commands_->Release(name, version_, Seal(Envelope::kLeft, name), out);
}

bool LocalNames::Current(UserId user, const std::string& name) const {
  // Membership is tested first, so the roster is asked only about users still here.
  return locals_.count(user) != 0 && roster_->NameOf(user) == name;
}

void LocalNames::Unclaim(UserId user) {
  auto it = locals_.find(user);
  // Only a pending claim is reset: a missing answer says nothing against a name already held.
  if (it != locals_.end() && it->second.claim == Claim::kPending) {
    it->second.claim = Claim::kNone;
  }
}
