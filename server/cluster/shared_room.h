#ifndef CHAT_SERVER_CLUSTER_SHARED_ROOM_H_
#define CHAT_SERVER_CLUSTER_SHARED_ROOM_H_

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "server/cluster/cluster_node.h"
#include "server/cluster/cluster_timing.h"
#include "server/cluster/redis_link.h"
#include "server/rules/room.h"

/// A room shared with the other servers that use the same Redis and room
/// name. ClusterNode makes the rules; this carries out what it asks on
/// the Redis connections and hands it what comes back.
class SharedRoom : public Room {
 public:
  struct Options {
    std::string redis;  ///< numeric "IP:port"
    std::string room = "chat";
    RedisLink::Credentials credentials;
    ClusterTiming timing;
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
  Status Open(int epoll_fd, const std::string& address) override;

  void Join(UserId id, std::string_view address,
            std::vector<Outgoing>* out) override;
  void Leave(UserId id, std::vector<Outgoing>* out) override;
  void Handle(UserId id, const Request& request,
              std::vector<Outgoing>* out) override;
  size_t Listed() const override { return node_->NameCount(); }

  void OnEvent(uint64_t tag, uint32_t events) override;
  void Tick(Clock::time_point now, std::vector<Outgoing>* out) override;
  std::optional<Clock::time_point> NextTick() const override;

 private:
  /// Does what the node asks; its lines go to `out`.
  void CarryOut(ClusterActions* actions, std::vector<Outgoing>* out);
  /// Hands what happened on the Redis connections to the node.
  void PumpRedis(std::vector<Outgoing>* out);

  Options options_;
  std::unique_ptr<ClusterNode> node_;
  std::unique_ptr<RedisLink> redis_;
};

#endif  // CHAT_SERVER_CLUSTER_SHARED_ROOM_H_
