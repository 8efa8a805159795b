#include "server/loop/delivery.h"

#include <algorithm>
#include <utility>

void Delivery::BeginRound() {
  // A run still waiting holds its text: it is spread from there.
  text_.BeginRound();
}

size_t Delivery::Deliver(std::vector<Outgoing>* out) {
  size_t delivered = 0;
  for (Outgoing& o : *out) {
    if (!o.audience) {
      delivered += Spread();  // what was said before goes first
      UserConnection* to = Find(o.to);
      if (to == nullptr || !to->takes_messages()) continue;
      to->Queue(std::move(o.text));  // a move: no count to raise and lower
      Touch(*to);
      ++delivered;
      continue;
    }
    size_t at = text_.Append(*o.text);
    size_t size = o.text->size();
    if (run_audience_ && (o.audience != run_audience_ ||
                          text_.text() != run_text_ || at != end_)) {
      delivered += Spread();
    }
    if (!run_audience_) {
      run_audience_ = o.audience;
      run_text_ = text_.text();
      begin_ = end_ = at;
    }
    end_ += size;
    ++lines_;
    if (o.except != 0) {
      holes_.push_back({o.except, at, size});
      if (std::find(senders_.begin(), senders_.end(), o.except) ==
          senders_.end()) {
        senders_.push_back(o.except);
      }
    }
  }
  out->clear();
  return delivered;
}

size_t Delivery::Spread() {
  if (!run_audience_) return 0;
  size_t delivered = 0;
  const std::vector<UserConnection*>& to = Resolve(run_audience_);
  const std::vector<UserId>& ids = *run_audience_;
  for (size_t i = 0; i < ids.size(); ++i) {
    UserConnection* c = to[i];
    if (c == nullptr || !c->takes_messages()) continue;
    // Senders are few: a look among them beats a set.
    bool sent_some =
        std::find(senders_.begin(), senders_.end(), ids[i]) != senders_.end();
    QueueRun(*c, ids[i], sent_some);
    delivered += lines_;
    if (sent_some) {
      for (const Hole& h : holes_) delivered -= h.sender == ids[i];
    }
  }
  run_audience_.reset();
  run_text_.reset();
  lines_ = 0;
  holes_.clear();
  senders_.clear();
  return delivered;
}

void Delivery::QueueRun(UserConnection& c, UserId id, bool sent_some) {
  size_t from = begin_;
  if (sent_some) {
    for (const Hole& h : holes_) {
      if (h.sender != id) continue;
      if (h.offset > from) c.QueueShared(run_text_, from, h.offset - from);
      from = h.offset + h.size;
    }
  }
  if (end_ > from) c.QueueShared(run_text_, from, end_ - from);
  Touch(c);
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
    // After a mass leave the list is given back, not kept at its peak.
    if (recipients_.capacity() > 2 * audience->size() + 1024) {
      recipients_.shrink_to_fit();
    }
    recipients_.reserve(audience->size());
    for (UserId id : *audience) recipients_.push_back(Find(id));
  }
  return recipients_;
}
