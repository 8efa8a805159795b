#include "server/loop/delivery.h"

#include <utility>

size_t Delivery::Deliver(std::vector<Outgoing>* out) {
  size_t delivered = 0;
  for (Outgoing& o : *out) {
    if (!o.audience) {
      UserConnection* to = Find(o.to);
      if (to == nullptr || !to->takes_messages()) continue;
      to->Queue(std::move(o.text));  // a move: no count to raise and lower
      Touch(*to);
      ++delivered;
      continue;
    }
    size_t at = text_.Append(*o.text);
    size_t size = o.text->size();
    const std::vector<UserConnection*>& to = Resolve(o.audience);
    const std::vector<UserId>& ids = *o.audience;
    for (size_t i = 0; i < ids.size(); ++i) {
      UserConnection* c = to[i];
      if (c == nullptr || ids[i] == o.except || !c->takes_messages()) continue;
      c->QueueShared(text_.text(), at, size);
      Touch(*c);
      ++delivered;
    }
  }
  out->clear();
  return delivered;
}

UserConnection* Delivery::Find(UserId id) {
  auto it = connections_->find(id);
  return it == connections_->end() ? nullptr : it->second.get();
}

const std::vector<UserConnection*>& Delivery::Resolve(
    const Audience& audience) {
  // The room hands out the same list until somebody comes or goes.
  if (audience != resolved_) {
    resolved_ = audience;
    recipients_.clear();
    recipients_.reserve(audience->size());
    for (UserId id : *audience) recipients_.push_back(Find(id));
  }
  return recipients_;
}
