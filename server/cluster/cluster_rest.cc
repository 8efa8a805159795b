#include "server/cluster/cluster_rest.h"

#include "server/cluster/envelope.h"
#include "server/cluster/payload.h"

ClusterRest::ClusterRest(const PeerTable& peers, bool up, LocalNames* names,
                         ClusterCommands* commands, ClusterActions* out)
    : peers_(peers), up_(up), names_(names), commands_(commands), out_(out) {}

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

void ClusterRest::Said(const std::string& from, const std::string& text) {
  // Cut off, the others cannot hear it; the users here have.
  if (!up_) return;
  commands_->Publish(names_->Seal(Envelope::kPublic,
                                  payload::Encode(payload::Public{from, text})),
                     out_);
}

PrivateAnswer ClusterRest::SendPrivate(const std::string& to,
                                       const std::string& from,
                                       const std::string& text) {
  const std::string* owner = peers_.Owner(to);
  if (owner == nullptr) return PrivateAnswer::kNoSuchUser;
  if (!up_) return PrivateAnswer::kOutOfTouch;
  commands_->PublishTo(
      *owner,
      names_->Seal(Envelope::kPrivate,
                   payload::Encode(payload::Private{to, from, text})),
      out_);
  return PrivateAnswer::kSent;
}

RenameAnswer ClusterRest::Rename(UserId id, const std::string& old,
                                 const std::string& name) {
  // Only Redis can say that nobody elsewhere took the name meanwhile.
  if (!up_) return RenameAnswer::kOutOfTouch;
  return names_->Rename(id, old, name, out_);
}
