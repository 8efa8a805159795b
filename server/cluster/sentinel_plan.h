#ifndef CHAT_SERVER_CLUSTER_SENTINEL_PLAN_H_
#define CHAT_SERVER_CLUSTER_SENTINEL_PLAN_H_

#include <string>
#include <string_view>
#include <vector>

#include "server/cluster/redis_address.h"
#include "server/cluster/redis_reply.h"

/// Finding the primary through Redis Sentinels, as their clients are to:
/// ask one Sentinel after another until one names the primary, keep the
/// one that answered first in the list, and check that the Redis named
/// is the primary indeed (ROLE) before using it. Asked again before
/// every connection; a Sentinel's +switch-master says when at once.
/// Pure: the answers come in.
class SentinelPlan {
 public:
  /// `sentinels` is not empty.
  SentinelPlan(std::vector<RedisAddress> sentinels, std::string master);

  /// The Sentinel to ask now.
  const RedisAddress& Next() const { return sentinels_[next_]; }
  /// What to ask it: SENTINEL get-master-addr-by-name, and then what to
  /// subscribe to for the hint.
  std::vector<std::string> Question() const;
  /// It answered: it is asked first from now on.
  void Answered();
  /// It did not, or did not know: the next one is asked next time.
  void Failed();

  /// Reads the answer to Question(): false when it names no primary.
  static bool ReadPrimary(const RedisReply& reply, RedisAddress* primary);
  /// Whether the answer to ROLE is a primary's.
  static bool IsPrimary(const RedisReply& reply);
  /// Whether a +switch-master message ("NAME OLD-IP OLD-PORT NEW-IP
  /// NEW-PORT") is about our primary.
  bool Switched(std::string_view message) const;

  const std::string& master() const { return master_; }

 private:
  std::vector<RedisAddress> sentinels_;
  std::string master_;
  size_t next_ = 0;
};

#endif  // CHAT_SERVER_CLUSTER_SENTINEL_PLAN_H_
