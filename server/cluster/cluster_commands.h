#ifndef CHAT_SERVER_CLUSTER_CLUSTER_COMMANDS_H_
#define CHAT_SERVER_CLUSTER_CLUSTER_COMMANDS_H_

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "server/cluster/cluster_actions.h"
#include "server/cluster/cluster_timing.h"
#include "server/cluster/redis_reply.h"
#include "server/cluster/room_log.h"
#include "server/rules/outgoing.h"

/// What one node of a shared room says to Redis: every key, channel and
/// script call written once, and the commands whose answers are awaited,
/// with what each answer is for. Each call queues its command on `out`.
class ClusterCommands {
 public:
  /// What an awaited answer is for.
  struct Pending {
    enum Kind { kClaim, kRename, kRefresh, kLoad, kRead, kAppend } kind = kClaim;
    UserId user = 0;
    std::string name;   ///< kClaim, kRename: the name asked for
    std::string token;  ///< kLoad: whose list
    std::vector<std::pair<UserId, std::string>> refreshed;  ///< kRefresh
    uint64_t version = 0;  ///< kRename: the number of the change
  };

  /// The room's log keeps about `history` entries.
  ClusterCommands(const std::string& room, std::string token,
                  ClusterTiming::ms name_ttl, uint64_t history);

  /// The channels to subscribe to: the room's, for heartbeats, and its
  /// log's, which rings with each entry.
  std::vector<std::string> Channels() const;
  /// Whether `channel` is the log's.
  bool IsLog(std::string_view channel) const;

  /// A connection stands: Redis is given our scripts, which are then
  /// called by their SHA1 digest; it saves sending them with each call,
  /// and Redis compiling them again.
  void Connected(ClusterActions* out);
  /// Whether the answer to command `id` says that Redis lacks its script
  /// (its cache was flushed): then it goes again whole, and its answer
  /// will come under another id.
  bool Retried(uint64_t id, const RedisReply& reply, ClusterActions* out);
  /// The script that `words` call, by its text or its digest; null for
  /// other commands.
  static const std::string* ScriptOf(const std::vector<std::string>& words);

  /// The epoch to make when Redis has none: a new one at every
  /// connection, since Redis may have been emptied meanwhile.
  void NewEpoch(std::string epoch) { new_epoch_ = std::move(epoch); }

  /// `message` to every node of the room now, outside the log.
  void Publish(std::string message, ClusterActions* out);
  /// `message` appended to the room's log, unless it holds it already,
  /// with the others said meanwhile: they go to Redis together at
  /// Flush(), before any other command, or at once when the batch is
  /// full.
  void Append(std::string_view message, ClusterActions* out);
  /// Sends the messages appended since the last batch, as one.
  void Flush(ClusterActions* out);
  /// How many messages wait for Flush().
  size_t batched() const { return batched_; }
  /// Whether a batch sent is not answered yet.
  bool appending() const { return appending_; }
  /// The ids of batches, apart from the others': only those shift when
  /// lines are said.
  static constexpr uint64_t kAppendIds = uint64_t{1} << 63;
  /// The ids of script calls whose answer nothing waits for, but for
  /// Redis lacking the script.
  static constexpr uint64_t kUnawaitedIds = uint64_t{1} << 62;
  /// Reads the log as `read` says (RoomLog::Read, in words).
  void Read(const std::string& epoch, uint64_t from, uint64_t count,
            ClusterActions* out);

  /// Claims `name` (under every one of its NameKeys() at once, so that
  /// neither one name in two cases nor two look-alikes can be held
  /// twice) for local `user`, or renames it from `old`; the
  /// script appends `announcement` to the log if the name is ours.
  /// Answer: 1 ours, 0 taken.
  void Claim(UserId user, const std::string& name, uint64_t version,
             std::string announcement, ClusterActions* out);
  void Rename(UserId user, const std::string& name, const std::string& old,
              uint64_t version, std::string announcement, ClusterActions* out);
  /// Frees a name of ours and appends `announcement` to the log.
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

  /// Reads the answer to Read(): false when it is not of its shape.
  static bool ReadLogAnswer(const RedisReply& reply, std::string* epoch,
                            uint64_t* head, uint64_t* from,
                            std::vector<RoomLog::Entry>* entries);
  /// Reads a ring of the log's channel: "EPOCH FIRST BATCH", the
  /// batch's messages at positions FIRST, FIRST + 1...
  static bool ReadRing(std::string_view text, std::string_view* epoch,
                       uint64_t* first,
                       std::vector<std::string_view>* messages);

  /// The answer to command `id` has come: what it was for, if awaited.
  std::optional<Pending> Answered(uint64_t id);
  /// The link is lost: none of these will be answered, and the batch
  /// is not sent (its lines wait in the Outbox).
  std::vector<Pending> Abandon();

 private:
  /// Sends a command, after the batch: the log must take a node's
  /// messages in the order of their numbers.
  void Send(std::vector<std::string> words, std::optional<Pending> pending,
            ClusterActions* out);
  /// Calls `script` with `args`, after the batch, as Send().
  void Call(const std::string& script, std::vector<std::string> args,
            std::optional<Pending> pending, ClusterActions* out);
  /// Queues the call of `script` as command `id`, by its digest, and
  /// keeps its arguments until it is answered.
  void Dispatch(uint64_t id, const std::string& script,
             std::vector<std::string> args, ClusterActions* out);
  /// The words that append `message` alone, after the script's token.
  std::vector<std::string> AppendOne(std::string_view message) const;

  std::string prefix_;  // "chat:<room>:"
  std::string token_;
  std::string ttl_;  // milliseconds
  std::string history_;
  std::string new_epoch_;
  uint64_t next_id_ = 1;
  std::string batch_;  // log_batch.h
  size_t batched_ = 0;
  bool appending_ = false;
  uint64_t next_append_id_ = kAppendIds;
  uint64_t next_unawaited_id_ = kUnawaitedIds;
  std::string last_seq_;  // of the batch's last message
  std::map<uint64_t, Pending> pending_;
  struct Sent {
    const std::string* script;
    std::vector<std::string> args;
  };
  std::map<uint64_t, Sent> calls_;  // script calls not answered yet
};

#endif  // CHAT_SERVER_CLUSTER_CLUSTER_COMMANDS_H_
