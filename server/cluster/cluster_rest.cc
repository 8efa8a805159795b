/*
 * Answers questions about users elsewhere from the peer table and carries outward what the users
 * here do. Joins, departures and renames go to `names_`, while public and private lines share
 * Send, which either leaves them waiting in the outbox or seals and appends them. Commands for
 * Redis are collected on `out_`.
 */
#include "server/cluster/cluster_rest.h"

#include "server/rules/replies.h"

ClusterRest::ClusterRest(const PeerTable& peers, bool up, LocalNames* names,
                         ClusterCommands* commands, Outbox* outbox,
                         std::chrono::steady_clock::time_point now,
                         ClusterActions* out)
    : peers_(peers),
      up_(up),
      names_(names),
      commands_(commands),
      outbox_(outbox),
      now_(now),
      out_(out) {}

bool ClusterRest::Holds(const std::string& name) const {
  return peers_.Owner(name) != nullptr;
}

std::vector<std::string> ClusterRest::Names() const { return peers_.Names(); }

void ClusterRest::Joined(UserId id, const std::string& name) {
  names_->Joined(id, name, up_, out_);
}

void ClusterRest::Left(UserId id, const std::string& name) {
  names_->Left(id, name, up_, out_);
}

bool ClusterRest::Said(UserId id, const std::string& from,
                       const std::string& text) {
  // The empty recipient marks a public line; SendPrivate fills it in.
  if (Send({id, from, "", text})) return true;
  // No room for it: the users here hear it at once, the others never.
  out_->lines.push_back({id, reply::NotSent()});
  return false;
}

PrivateAnswer ClusterRest::SendPrivate(UserId id, const std::string& to,
                                       const std::string& from,
                                       const std::string& text) {
  // Asked before the link is looked at, so an unknown name gets the same answer with the link
  // down. kSent also covers a line that only waits in the outbox.
  if (peers_.Owner(to) == nullptr) return PrivateAnswer::kNoSuchUser;
  return Send({id, from, to, text}) ? PrivateAnswer::kSent
                                    : PrivateAnswer::kOutOfTouch;
}

bool ClusterRest::Send(const Outbox::Line& line) {
  if (!up_) return outbox_->Wait(line, now_);
  uint64_t seq = 0;
  std::string message = names_->SealLine(line, &seq);
  // The outbox must see the message before the move below empties it; when it refuses, nothing is
  // appended.
  if (!outbox_->Sent(line, seq, message)) return false;
  commands_->Append(std::move(message), out_);
  return true;
}

RenameAnswer ClusterRest::Rename(UserId id, const std::string& old,
                                 const std::string& name) {
  // Only Redis can say that nobody elsewhere took the name meanwhile.
  if (!up_) return RenameAnswer::kOutOfTouch;
  return names_->Rename(id, old, name, out_);
}
