#ifndef CHAT_SERVER_RULES_OUTPUT_MEMORY_H_
#define CHAT_SERVER_RULES_OUTPUT_MEMORY_H_

#include <cstddef>
#include <utility>
#include <vector>

#include "server/rules/outgoing.h"

/// The server's books of all the output waiting, counted as what it
/// costs: each queued piece (a message, or a stretch of a round's shared
/// text: OutputQueue) its bytes and a fixed cost per entry, as if no
/// text were shared, so that what is counted bounds what is held. Above `limit` in all, the connections that hold the most are
/// cut until the total is back to three quarters of it (Redis does the
/// same with maxmemory-clients). Pure: the loop reports what it queues
/// and frees, and asks whom to cut.
class OutputMemory {
 public:
  /// A queued message's cost beside its text. Measured with glibc on
  /// x86-64: an entry of a message shared with others takes 17 bytes
  /// (the pointer and its share of the queue's blocks); a message of its
  /// own about 83 bytes and its text rounded up to the allocator's 16
  /// (112 in all for 23 bytes, 131 for 30). Counted so that a message of
  /// its own costs no less than it takes, whatever its length.
  static constexpr size_t kEntryCost = 112;
  /// What a queued message of `bytes` costs.
  static size_t Cost(size_t bytes) { return bytes + kEntryCost; }

  /// 0: no limit.
  explicit OutputMemory(size_t limit) : limit_(limit) {}

  void Add(size_t cost) {
    total_ += cost;
    if (total_ > peak_) peak_ = total_;
  }
  void Remove(size_t cost) { total_ -= cost; }
  size_t total() const { return total_; }
  size_t limit() const { return limit_; }
  bool Over() const { return limit_ > 0 && total_ > limit_; }

  /// Whom to cut, the biggest first, among `holders` (id and cost held,
  /// not yet being cut), while `going` is already being given back by
  /// connections being cut.
  std::vector<UserId> Victims(std::vector<std::pair<UserId, size_t>> holders,
                              size_t going) const;

  /// Whether the total has fallen so far from its peak since the last
  /// time this said yes that the allocator should give memory back to
  /// the system: glibc keeps what a storm freed otherwise.
  bool TimeToTrim();

 private:
  size_t limit_;
  size_t total_ = 0;
  size_t peak_ = 0;  // since the last trim
};

#endif  // CHAT_SERVER_RULES_OUTPUT_MEMORY_H_
