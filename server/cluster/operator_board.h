#ifndef CHAT_SERVER_CLUSTER_OPERATOR_BOARD_H_
#define CHAT_SERVER_CLUSTER_OPERATOR_BOARD_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "server/cluster/cluster_actions.h"
#include "server/cluster/cluster_commands.h"
#include "server/cluster/redis_reply.h"
#include "server/control/operator_reach.h"

/// What the operators of a shared room keep in Redis and ask of every
/// node: the bans and mutes (board_scripts.h), and the questions of one
/// node to the others (`users`, `kick`) on the room's "ops" channel,
/// answered there too. Pure: messages, answers and the time come in,
/// Redis commands and News go out.
///
/// The ops channel carries "changed" (the board was written: read it
/// again), "ask ASK users PATTERN", "ask ASK kick NAME REASON" and
/// "done ASK" followed by one line per user, fields by tabs (escaped as
/// a control answer's), and "say TOKEN TEXT". ASK is "TOKEN#N", which
/// tells the asker.
class OperatorBoard {
 public:
  using Clock = std::chrono::steady_clock;
  using News = OperatorReach::News;

  /// The ids of its commands, above those of the node's own and below
  /// those of the log's batches.
  static constexpr uint64_t kFirstId = uint64_t{1} << 62;
  static bool Owns(uint64_t id) {
    return id >= kFirstId && id < ClusterCommands::kAppendIds;
  }
  /// How long the answers to a question are awaited: the operator's
  /// command is held meanwhile, the loop never.
  static constexpr std::chrono::milliseconds kWait{500};

  OperatorBoard(const std::string& room, std::string token);

  const std::string& channel() const { return channel_; }

  /// Reads the whole board: at every connection, and when it changed.
  void Read(ClusterActions* out);
  /// The link is lost: no read will be answered. Questions run to
  /// their deadline.
  void Lost() { reads_.clear(); }
  void Ban(const OperatorReach::SharedBan& ban, ClusterActions* out);
  void Unban(const std::string& mask, ClusterActions* out);
  void Mute(const OperatorReach::SharedMute& mute, ClusterActions* out);
  /// Has the other nodes say `text` to their users.
  void Say(const std::string& text, ClusterActions* out);

  /// Asks `expected` other nodes (OperatorReach::Ask); what they answer
  /// within kWait comes back as one Gathered.
  void Ask(Clock::time_point now, uint64_t handle, const std::string& pattern,
           const std::string& kick, const std::string& reason, size_t expected,
           ClusterActions* out);
  void Tell(const std::string& ask, const std::vector<UserFacts>& users,
            ClusterActions* out);

  /// A message on channel().
  void Message(std::string_view text, News* news, ClusterActions* out);
  /// The answer to one of its commands.
  void Reply(uint64_t id, const RedisReply& reply, News* news);
  /// Ends the questions whose time is up.
  void Tick(Clock::time_point now, News* news);
  std::optional<Clock::time_point> NextTick() const;

  /// Reads the board as kReadBoardScript answers it; false when the
  /// answer is not of its shape.
  static bool ReadBoard(const RedisReply& reply, News* news);

 private:
  struct Question {
    uint64_t handle = 0;
    size_t expected = 0;
    Clock::time_point deadline;
    OperatorReach::Gathered gathered;
  };
  void Send(std::vector<std::string> words, bool read, ClusterActions* out);
  void Finish(std::map<std::string, Question>::iterator it, News* news);
  void Done(std::string_view text, News* news);

  std::string prefix_;  // "chat:<room>:"
  std::string channel_;
  std::string token_;
  uint64_t next_id_ = kFirstId;
  uint64_t next_ask_ = 1;
  std::set<uint64_t> reads_;  // the reads awaiting their answers
  std::map<std::string, Question> questions_;  // ours, by ASK
};

#endif  // CHAT_SERVER_CLUSTER_OPERATOR_BOARD_H_
