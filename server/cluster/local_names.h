#ifndef CHAT_SERVER_CLUSTER_LOCAL_NAMES_H_
#define CHAT_SERVER_CLUSTER_LOCAL_NAMES_H_

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "server/cluster/cluster_actions.h"
#include "server/cluster/cluster_commands.h"
#include "server/cluster/outbox.h"
#include "server/cluster/redis_reply.h"
#include "server/rules/outgoing.h"
#include "server/rules/rest_of_room.h"
#include "server/rules/roster.h"

/// The names of this node's users in the shared room: each claimed in
/// Redis when its user arrives, refreshed while it stays, moved by a
/// rename, released when it leaves. Every change to the node's list is
/// numbered, so that the other nodes can tell one they missed; the
/// messages the node sends carry that number (Seal). The users and their
/// names are the room's (`roster`); this keeps what Redis holds of them.
class LocalNames {
 public:
  using Pending = ClusterCommands::Pending;

  /// Sends through `commands`; both outlive this.
  LocalNames(std::string token, ClusterCommands* commands,
             const Roster* roster);

  /// A message of ours, as it goes on the channels, numbered, with the
  /// current version of our list or `version`.
  std::string Seal(std::string_view kind, std::string payload);
  std::string Seal(std::string_view kind, std::string payload,
                   uint64_t version);
  /// A user's line as it goes in the room's log; `*seq` gets its number.
  std::string SealLine(const Outbox::Line& line, uint64_t* seq);
  /// Public lines carry `wall_ms()` (milliseconds since 1970) from now
  /// on, for the time they take to the other nodes.
  void StampLines(std::function<uint64_t()> wall_ms) {
    wall_ms_ = std::move(wall_ms);
  }

  /// Local user `id` arrived as `name`: claimed if the link is `up`, else
  /// by the first refresh.
  void Joined(UserId id, const std::string& name, bool up, ClusterActions* out);
  /// Local user `id`, called `name`, left: its name released now if the
  /// link is `up`, else once it is up again.
  void Left(UserId id, const std::string& name, bool up, ClusterActions* out);
  /// Asks Redis to rename `id` from `old` to `name`, one rename of a
  /// user at a time.
  RenameAnswer Rename(UserId id, const std::string& old,
                      const std::string& name, ClusterActions* out);
  /// Local user `id` lost the name `old` and is called otherwise now:
  /// the new name is claimed if the link is `up`.
  void Reclaim(UserId id, const std::string& old, bool up, ClusterActions* out);
  /// The name `id` came with.
  const std::string& AddressOf(UserId id) const;

  /// The link is up again: names left meanwhile are released, every
  /// name refreshed.
  void Up(ClusterActions* out);
  /// Renews the time to live of our users' names.
  void Refresh(ClusterActions* out);

  /// Answers to claims, renames and refreshes. A name found to be
  /// another node's user's is `lost` (Claimed returns true for it); a
  /// rename's answer is for a user still here, nothing when it has gone.
  bool Claimed(const Pending& p, const RedisReply& reply, ClusterActions* out);
  std::optional<RenameAnswer> Renamed(const Pending& p, const RedisReply& reply,
                                      ClusterActions* out);
  void Refreshed(const Pending& p, const RedisReply& reply,
                 const std::function<void(UserId)>& lost, ClusterActions* out);
  /// Pending `p` will not be answered: the link is lost. True when it was
  /// the rename of a user still here, who must be told.
  bool Abandoned(const Pending& p);

 private:
  enum class Claim { kNone, kPending, kHeld };
  struct Local {
    std::string address;  // the name it came with
    Claim claim = Claim::kNone;
    bool renaming = false;
  };

  /// Claims the name of local user `id` with a script that publishes
  /// `announcement` if the name is ours.
  void SendClaim(UserId id, std::string announcement, ClusterActions* out);
  void SendRelease(const std::string& name, ClusterActions* out);
  /// Whether the answer about `name` is for the name `user` holds now.
  bool Current(UserId user, const std::string& name) const;
  void Unclaim(UserId user);

  std::string token_;
  ClusterCommands* commands_;
  const Roster* roster_;
  std::map<UserId, Local> locals_;
  std::vector<std::string> to_release_;  // left while Redis was away
  std::function<uint64_t()> wall_ms_;
  uint64_t version_ = 0;                 // of our user list
  uint64_t seq_ = 0;
};

#endif  // CHAT_SERVER_CLUSTER_LOCAL_NAMES_H_
