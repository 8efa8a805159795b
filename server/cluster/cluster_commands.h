#ifndef CHAT_SERVER_CLUSTER_CLUSTER_COMMANDS_H_
#define CHAT_SERVER_CLUSTER_CLUSTER_COMMANDS_H_

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "server/cluster/cluster_actions.h"
#include "server/cluster/cluster_timing.h"
#include "server/rules/outgoing.h"
#include "server/cluster/redis_reply.h"

/// What one node of a shared room says to Redis: every key, channel and
/// script call written once, and the commands whose answers are awaited,
/// with what each answer is for. Each call queues its command on `out`.
class ClusterCommands {
 public:
  /// What an awaited answer is for.
  struct Pending {
    enum Kind { kClaim, kRename, kRefresh, kLoad } kind = kClaim;
    UserId user = 0;
    std::string name;   ///< kClaim, kRename: the name asked for
    std::string token;  ///< kLoad: whose list
    std::vector<std::pair<UserId, std::string>> refreshed;  ///< kRefresh
    uint64_t version = 0;  ///< kRename: the number of the change
  };

  ClusterCommands(const std::string& room, std::string token,
                  ClusterTiming::ms name_ttl);

  /// The channels to subscribe to: the room's and this node's own.
  std::vector<std::string> Channels() const;

  /// `message` to every node of the room, or to node `token` alone.
  void Publish(std::string message, ClusterActions* out);
  void PublishTo(const std::string& token, std::string message,
                 ClusterActions* out);

  /// Claims `name` (under its NameKey(), so that one name in two cases
  /// cannot be held twice) for local `user`, or renames it from `old`; the
  /// script publishes `announcement` if the name is ours. Answer: 1 ours, 0
  /// taken.
  void Claim(UserId user, const std::string& name, uint64_t version,
             std::string announcement, ClusterActions* out);
  void Rename(UserId user, const std::string& name, const std::string& old,
              uint64_t version, std::string announcement, ClusterActions* out);
  /// Frees a name of ours and publishes `announcement`.
  void Release(const std::string& name, uint64_t version,
               std::string announcement, ClusterActions* out);
  /// Renews the time to live of our users' names. Answer: 1 or 0 each.
  void Refresh(uint64_t version,
               std::vector<std::pair<UserId, std::string>> names,
               ClusterActions* out);
  /// Frees the names of node `token`, which is gone.
  void Reap(const std::string& token, ClusterActions* out);
  /// Asks for node `token`'s whole user list.
  void Load(const std::string& token, ClusterActions* out);

  /// Reads the answer to Load(): the names and the list's version; false
  /// when it is not a list, or when there is no list: every node's list
  /// holds a version, and one without has expired because its node could
  /// not refresh it, which says nothing of its users.
  static bool ReadNameList(const RedisReply& reply,
                           std::set<std::string>* names, uint64_t* version);

  /// The answer to command `id` has come: what it was for, if awaited.
  std::optional<Pending> Answered(uint64_t id);
  /// The link is lost: none of these will be answered.
  std::vector<Pending> Abandon();

 private:
  void Send(std::vector<std::string> words, std::optional<Pending> pending,
            ClusterActions* out);

  std::string prefix_;  // "chat:<room>:"
  std::string token_;
  std::string ttl_;  // milliseconds
  uint64_t next_id_ = 1;
  std::map<uint64_t, Pending> pending_;
};

#endif  // CHAT_SERVER_CLUSTER_CLUSTER_COMMANDS_H_
