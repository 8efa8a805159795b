#ifndef CHAT_SERVER_CLUSTER_SHARED_ROOM_H_
#define CHAT_SERVER_CLUSTER_SHARED_ROOM_H_

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "server/cluster/cluster_node.h"
#include "server/cluster/cluster_timing.h"
#include "server/cluster/operator_board.h"
#include "server/cluster/redis_address.h"
#include "server/cluster/redis_link.h"
#include "server/cluster/sentinel_plan.h"
#include "server/control/operator_reach.h"
#include "server/rules/room.h"

/// A room shared with the other servers that use the same Redis and room
/// name. ClusterNode makes the rules; this carries out what it asks on
/// the Redis connections and hands it what comes back. The operators'
/// bans, mutes and questions to the other nodes go through the same
/// connections (OperatorBoard).
class SharedRoom : public Room, private OperatorReach {
 public:
  struct Options {
    std::string redis;  ///< numeric "IP:port"
    /// Or the Sentinels to ask for the primary watched as `master`.
    std::vector<RedisAddress> sentinels;
    std::string master;
    std::string sentinel_password;
    std::string room = "chat";
    RedisLink::Credentials credentials;
    ClusterTiming timing;
    Presence::Limits presence;
    /// About how many entries Redis keeps in the room's log: how many
    /// lines a node cut off can catch up on.
    uint64_t history = 10000;
  };

  /// Whether `redis` is an address SharedRoom takes: a numeric IP and a
  /// port (a name would be looked up on the loop, which blocks). The
  /// error reads as the server reports it.
  static Status CheckAddress(const std::string& redis);

  explicit SharedRoom(Options options);

  /// Starts the cluster node, named after the server's `address`, and
  /// its first connection to Redis.
  Status Open(Poller* poller, const std::string& address) override;

  void Join(UserId id, std::string_view address,
            std::vector<Outgoing>* out) override;
  void Leave(UserId id, std::vector<Outgoing>* out) override;
  void Handle(UserId id, const Request& request,
              std::vector<Outgoing>* out) override;
  std::string NameOf(UserId id) const override { return node_->NameOf(id); }
  UserId IdOf(std::string_view name) const override {
    return node_->IdOf(name);
  }
  std::vector<UserId> TakeRenamed() override { return node_->TakeRenamed(); }
  size_t Listed() const override { return node_->NameCount(); }
  OperatorReach* Reach() override { return this; }

  void Tick(Clock::time_point now, std::vector<Outgoing>* out) override;
  std::optional<Clock::time_point> NextTick() const override;

 private:
  // OperatorReach
  std::string NodeName() const override { return node_name_; }
  bool InTouch() const override { return node_ && node_->up(); }
  std::string NodeOf(const std::string& name) const override {
    return node_ ? node_->NodeOf(name) : "";
  }
  void Ban(const std::string& mask, Time since,
           std::optional<std::chrono::seconds> length,
           const std::string& reason) override;
  void Unban(const std::string& mask) override;
  void Mute(const std::string& key, Time until,
            std::chrono::seconds length) override;
  void Say(const std::string& text) override;
  void Ask(uint64_t handle, const std::string& pattern, const std::string& kick,
           const std::string& reason) override;
  void Tell(const std::string& ask,
            const std::vector<UserFacts>& users) override;
  News TakeNews() override;
  uint64_t Reconnections() const override { return reconnections_; }
  std::vector<double> TakeLineTimes() override;

  /// The channels of the link to Redis: the node's and the board's.
  std::vector<std::string> Channels() const;
  /// Carries out what the board asks.
  void Post(ClusterActions* actions);
  /// Does what the node asks; its lines go to `out`.
  void CarryOut(ClusterActions* actions, std::vector<Outgoing>* out);
  /// Connects to Redis, or first asks a Sentinel where the primary is.
  void Connect();
  void Drop();
  /// Hands what happened on the Redis connections to the node.
  void PumpRedis(std::vector<Outgoing>* out);
  /// What a Sentinel said: where the primary is, or that it moved.
  void PumpSentinel(Clock::time_point now, ClusterActions* actions);

  Options options_;
  Poller* poller_ = nullptr;
  std::unique_ptr<ClusterNode> node_;
  std::unique_ptr<RedisLink> redis_;     // with Sentinels: to the last named
  std::unique_ptr<SentinelPlan> plan_;   // with Sentinels only
  std::unique_ptr<RedisLink> sentinel_;  // the one asked last
  bool asking_ = false;                  // its answer is awaited
  RedisAddress primary_;                 // the last one named
  std::string node_name_;
  std::unique_ptr<OperatorBoard> board_;
  News news_;
  std::vector<double> line_times_;
  bool ever_up_ = false;
  uint64_t reconnections_ = 0;
};

#endif  // CHAT_SERVER_CLUSTER_SHARED_ROOM_H_
