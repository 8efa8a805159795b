#ifndef CHAT_SERVER_LOOP_TURN_QUEUE_H_
#define CHAT_SERVER_LOOP_TURN_QUEUE_H_

#include <algorithm>
#include <cstddef>
#include <deque>

#include "server/rules/outgoing.h"

/// The connections with lines waiting, in the order their turns come,
/// round-robin, and how many lines a turn handles: a pass over every
/// connection waiting handles about kLinesPerPass lines in all, and each
/// gets at least kLinesPerTurn, so a sender alone is not flushed after
/// every few lines, and no pass grows long enough to hold anybody up.
class TurnQueue {
 public:
  static constexpr size_t kLinesPerTurn = 32;
  static constexpr size_t kLinesPerPass = 1024;

  bool empty() const { return ids_.empty(); }
  /// Puts `id` at the back: its turn comes in the next pass. The caller
  /// makes sure it is not waiting already.
  void Add(UserId id) { ids_.push_back(id); }
  /// Begins a pass over those waiting now and says how many lines each
  /// of their turns may handle.
  size_t BeginPass() {
    left_ = ids_.size();
    return std::max(kLinesPerTurn, kLinesPerPass / std::max<size_t>(left_, 1));
  }
  /// Sets `*id` to the next whose turn it is in this pass; false once
  /// the pass is over. Those added during the pass wait for the next.
  bool Next(UserId* id) {
    if (left_ == 0) return false;
    --left_;
    *id = ids_.front();
    ids_.pop_front();
    return true;
  }

 private:
  std::deque<UserId> ids_;
  size_t left_ = 0;  // of the pass under way
};

#endif  // CHAT_SERVER_LOOP_TURN_QUEUE_H_
