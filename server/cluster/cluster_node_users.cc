// ClusterNode's side of its local users: their arrivals and departures,
// their requests, and the names they hold. The link, the channels and
// the peers are in cluster_node.cc.

#include "server/rules/clean_text.h"
#include "server/cluster/cluster_node.h"
#include "server/rules/names.h"
#include "server/rules/replies.h"

// Gives the newcomer a name that neither the roster nor the peers hold, and announces it here at
// once, without waiting for Redis. An `id` that is already in `locals_` changes nothing.
void ClusterNode::Join(UserId id, std::string_view address,
                       ClusterActions* out) {
  if (locals_.count(id)) return;
  std::string name = FreeName(
      CleanText(address), [this](const std::string& n) { return Taken(n); });
  roster_.Add(id, name);
  Announce(reply::Joined(name), out);
  // The name given here is kept as the base from which NameLost derives another one.
  locals_[id].address = name;
  ++version_;
  if (link_.up()) SendClaim(id, Seal(Envelope::kJoin, name), out);
}

void ClusterNode::Leave(UserId id, ClusterActions* out) {
  auto it = locals_.find(id);
  if (it == locals_.end()) return;
  std::string name = roster_.Remove(id);
  Announce(reply::Left(name), out);
  // Copied before the erase, which destroys the entry `it` points to.
  Claim claim = it->second.claim;
  locals_.erase(it);
  // A name being claimed is released when the answer comes.
  if (claim == Claim::kHeld) {
    if (link_.up()) {
      SendRelease(name, out);
    } else {
      to_release_.push_back(name);
      ++version_;
    }
  } else if (claim == Claim::kNone) {
    // There is nothing to release, but the list of users changed.
    ++version_;
  }
}

void ClusterNode::Handle(UserId id, const Request& request,
                         ClusterActions* out) {
  if (!locals_.count(id)) return;
  switch (request.kind) {
    case Request::kNone:
      break;
    case Request::kPublic: {
      const std::string& name = roster_.NameOf(id);
      roster_.Broadcast(reply::Public(name, request.text), id, &out->lines);
      if (link_.up()) {
        // The name goes first, so that the first "|" ends it even when the text holds more of
        // them: alice saying "a|b" travels as "alice|a|b".
        commands_.Publish(Seal(Envelope::kPublic, name + "|" + request.text),
                          out);
      }
      break;
    }
    case Request::kWho:
      out->lines.push_back({id, reply::OnlineUsers(AllNames())});
      break;
    case Request::kRename:
      Rename(id, request.name, out);
      break;
    case Request::kPrivate:
      SendPrivate(id, request, out);
      break;
    case Request::kBadPrivate:
      out->lines.push_back({id, reply::PrivateUsage()});
      break;
  }
}

std::vector<std::string> ClusterNode::AllNames() const {
  std::vector<std::string> names = roster_.Names();
  for (std::string& name : peers_.Names()) {
    // A name that the roster and a peer both hold is listed once, as the local user's.
    if (!roster_.IdOf(name)) names.push_back(std::move(name));
  }
  return names;
}

// A user here is looked for first, so that lines between two local users need no link. Id 0 stands
// for nobody and falls through to the peers.
void ClusterNode::SendPrivate(UserId from, const Request& request,
                              ClusterActions* out) {
  const std::string& to = request.name;
  const std::string* owner = nullptr;
  if (to.empty()) {
    out->lines.push_back({from, reply::PrivateNeedsName()});
  } else if (UserId id = roster_.IdOf(to)) {
    out->lines.push_back(
        {id, reply::Private(roster_.NameOf(from), request.text)});
  } else if ((owner = peers_.Owner(to)) == nullptr) {
    out->lines.push_back({from, reply::NoSuchUser(to)});
  } else if (!link_.up()) {
    out->lines.push_back({from, reply::PrivateOutOfTouch(to)});
  } else {
    // Goes to the owning node alone: alice writing "hi" to bob gives "bob|alice|hi".
    commands_.PublishTo(
        *owner,
        Seal(Envelope::kPrivate,
             to + "|" + roster_.NameOf(from) + "|" + request.text),
        out);
  }
}

void ClusterNode::Rename(UserId id, const std::string& name,
                         ClusterActions* out) {
  const std::string& current = roster_.NameOf(id);
  Local& local = locals_[id];
  if (std::string problem = NameProblem(name); !problem.empty()) {
    out->lines.push_back({id, reply::NameRefused(problem)});
  } else if (name == current) {
    out->lines.push_back({id, reply::YouAreAlready(name)});
  } else if (UserId holder = roster_.IdOf(name);
             (holder && holder != id) || peers_.Owner(name)) {
    // Only another user's hold counts: with `holder == id` bob can go on to become Bob.
    out->lines.push_back({id, reply::NameTaken(name)});
  } else if (!link_.up()) {
    out->lines.push_back({id, reply::RenameOutOfTouch()});
  } else if (local.renaming) {
    // Commands run in order: a rename right after the claim of the name
    // a user came with follows that claim.
    out->lines.push_back({id, reply::RenameUnderWay()});
  } else {
    // The roster is not changed here, and the flag holds back a second rename while this one is
    // out. `version_` goes up first, so that the command carries the new number: 8 after 7.
    local.renaming = true;
    ++version_;
    commands_.Rename(id, name, current, version_,
                     Seal(Envelope::kRename, current + "|" + name), out);
  }
}

// Changes the name for the users here only; the caller sees to `version_` and Redis, as NameLost
// does.
void ClusterNode::SetName(UserId id, const std::string& name,
                          ClusterActions* out) {
  std::string old = roster_.Rename(id, name);
  out->lines.push_back({id, reply::YouAreNow(name)});
  roster_.Broadcast(reply::Renamed(old, name), id, &out->lines);
}

// `id` must be a local user, since `locals_[id]` would make an entry for a stranger.
void ClusterNode::NameLost(UserId id, ClusterActions* out) {
  Local& local = locals_[id];
  std::string old = roster_.NameOf(id);
  std::string name = FreeName(local.address, [&](const std::string& n) {
    return n == old || Taken(n);
  });
  out->lines.push_back({id, reply::NameLost(old)});
  SetName(id, name, out);
  // The new name is not claimed yet, so a Leave before a claim goes out releases nothing.
  local.claim = Claim::kNone;
  ++version_;
  // The others may still know the user by the old name.
  if (link_.up()) SendClaim(id, Seal(Envelope::kRename, old + "|" + name), out);
}

bool ClusterNode::Taken(const std::string& name) const {
  return roster_.IdOf(name) != 0 || peers_.Owner(name) != nullptr;
}
