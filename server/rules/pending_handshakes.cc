/*
 * Keeps two maps in step: handshakes under way by id, and how many each key has. Admit() adds to
 * both; Done() takes from both and drops a key at zero.
 */
#include "server/rules/pending_handshakes.h"

PendingHandshakes::Verdict PendingHandshakes::Admit(UserId id,
                                                    std::string_view key,
                                                    UserId* crowded_out) {
  *crowded_out = 0;
  // Checked before anybody makes way, so a newcomer refused here crowds nobody out.
  auto count = per_key_.find(key);
  if (count != per_key_.end() && count->second >= limits_.per_address) {
    return kTooManyFromAddress;
  }
  if (!pending_.empty() && pending_.size() >= limits_.total) {
    *crowded_out = pending_.begin()->first;
    // Done() may erase the entry `count` points to, so the count is looked up afresh below.
    Done(*crowded_out);
  }
  pending_.emplace(id, std::string(key));
  ++per_key_[std::string(key)];
  return kAdmit;
}

void PendingHandshakes::Done(UserId id) {
  auto it = pending_.find(id);
  if (it == pending_.end()) return;
  auto count = per_key_.find(it->second);
  if (--count->second == 0) per_key_.erase(count);
  pending_.erase(it);
}
