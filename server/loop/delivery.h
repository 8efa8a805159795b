#ifndef CHAT_SERVER_LOOP_DELIVERY_H_
#define CHAT_SERVER_LOOP_DELIVERY_H_

#include <cstddef>
#include <vector>

#include "server/loop/round_text.h"
#include "server/loop/user_connection.h"
#include "server/rules/outgoing.h"

/// The one way out for what the room says: each message queued for its
/// recipients, in order, and each recipient put on the loop's list of
/// connections to settle. Lines to many are laid out once in the
/// round's text (RoundText); those to the same audience that follow each
/// other there make one run, spread over the audience once: each
/// recipient gets the run as one piece, or a few around its own lines.
/// So the work per line does not grow with the room, and the work per
/// recipient is once a run, not once a line.
///
/// A run waits until something must come after it: a line to one user,
/// a line to another audience, or Spread(), which the loop calls before
/// it flushes and before a connection leaves the books or stops taking
/// messages.
class Delivery {
 public:
  /// Delivers to `connections`, listing those touched in `to_settle`
  /// (UserConnection::MarkToSettle()); both outlive it.
  Delivery(UserConnections* connections, std::vector<UserId>* to_settle)
      : connections_(connections), to_settle_(to_settle) {}

  /// A round of the loop begins: lines to many go to a fresh text.
  void BeginRound();
  /// Queues each message for its recipients that take messages, moving
  /// it out of `out`, which is left empty; returns the deliveries made
  /// (a run still waiting counts once spread).
  size_t Deliver(std::vector<Outgoing>* out);
  /// Queues the run waiting, if any; returns the deliveries made.
  size_t Spread();
  /// A connection is going: the run waiting is spread, and the lookups
  /// made so far are forgotten. Returns the deliveries made.
  size_t Forget() {
    size_t n = Spread();
    resolved_.reset();
    return n;
  }

 private:
  /// A line of the run that its sender does not get.
  struct Hole {
    UserId sender;
    size_t offset, size;
  };

  UserConnection* Find(UserId id);
  /// The connections of `audience`, in its order; null for ids gone.
  const std::vector<UserConnection*>& Resolve(const Audience& audience);
  /// Queues the run for `c`, which is `id`, but its own lines.
  void QueueRun(UserConnection& c, UserId id, bool sent_some);
  void Touch(UserConnection& c) {
    if (c.MarkToSettle()) to_settle_->push_back(c.id());
  }

  UserConnections* connections_;
  std::vector<UserId>* to_settle_;
  RoundText text_;  // the lines to many of this round
  // The run waiting: [begin_, end_) of run_text_, `lines_` lines to
  // run_audience_, less the holes (in order) of their senders.
  Audience run_audience_;
  Message run_text_;
  size_t begin_ = 0, end_ = 0, lines_ = 0;
  std::vector<Hole> holes_;
  std::vector<UserId> senders_;  // of the holes, each once
  // The last audience looked up, and its connections.
  Audience resolved_;
  std::vector<UserConnection*> recipients_;
};

#endif  // CHAT_SERVER_LOOP_DELIVERY_H_
