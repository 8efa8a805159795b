#ifndef CHAT_SERVER_LOOP_DELIVERY_H_
#define CHAT_SERVER_LOOP_DELIVERY_H_

#include <cstddef>
#include <vector>

#include "server/loop/round_text.h"
#include "server/loop/user_connection.h"
#include "server/rules/outgoing.h"

/// The one way out for what the room says: each message queued for its
/// recipients, in order, and each recipient put on the loop's list of
/// connections to settle. A line to many is laid out once in the round's
/// text (RoundText) and grows every recipient's last piece, and the
/// connections of an audience are looked up once for all the lines to
/// it, so the work per line and recipient is a few stores.
class Delivery {
 public:
  /// Delivers to `connections`, listing those touched in `to_settle`
  /// (UserConnection::MarkToSettle()); both outlive it.
  Delivery(UserConnections* connections, std::vector<UserId>* to_settle)
      : connections_(connections), to_settle_(to_settle) {}

  /// A round of the loop begins: lines to many go to a fresh text.
  void BeginRound() { text_.BeginRound(); }
  /// Queues each message for its recipients that take messages, moving
  /// it out of `out`, which is left empty; returns the deliveries made.
  size_t Deliver(std::vector<Outgoing>* out);
  /// A connection is going: the lookups made so far are forgotten.
  void Forget() { resolved_.reset(); }

 private:
  UserConnection* Find(UserId id);
  /// The connections of `audience`, in its order; null for ids gone.
  const std::vector<UserConnection*>& Resolve(const Audience& audience);
  void Touch(UserConnection& c) {
    if (c.MarkToSettle()) to_settle_->push_back(c.id());
  }

  UserConnections* connections_;
  std::vector<UserId>* to_settle_;
  RoundText text_;  // the lines to many of this round
  // The last audience looked up, and its connections.
  Audience resolved_;
  std::vector<UserConnection*> recipients_;
};

#endif  // CHAT_SERVER_LOOP_DELIVERY_H_
