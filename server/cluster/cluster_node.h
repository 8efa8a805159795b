#ifndef CHAT_SERVER_CLUSTER_CLUSTER_NODE_H_
#define CHAT_SERVER_CLUSTER_CLUSTER_NODE_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "server/cluster/cluster_actions.h"
#include "server/cluster/cluster_commands.h"
#include "server/cluster/cluster_rest.h"
#include "server/cluster/cluster_timing.h"
#include "server/cluster/envelope.h"
#include "server/cluster/link_liveness.h"
#include "server/cluster/local_names.h"
#include "server/cluster/outbox.h"
#include "server/cluster/peer_table.h"
#include "server/cluster/redis_reply.h"
#include "server/cluster/room_log.h"
#include "server/rules/outgoing.h"
#include "server/rules/request.h"
#include "server/rules/room_rules.h"

/// The rules of one server node in a room shared through Redis: which
/// users are where and who owns a name. Pure: events, answers and the
/// time come in, lines for local users and Redis commands go out.
///
/// What crosses nodes (lines, private lines, joins, departures,
/// renames) goes through the room's log in Redis, and every node
/// delivers it in the log's one order (RoomLog), its own users' public
/// lines too: they are heard here when the log brings them back. While
/// Redis is out of reach they wait in the Outbox, for a bounded time.
///
/// Every node publishes a heartbeat on the room's channel; a peer whose
/// heartbeat stops while ours still comes back is reaped (its users
/// announced left, its names freed); ours not coming back means Redis is
/// unreachable (LinkLiveness). After an outage of our own, a peer has
/// its longest back-off on top of the silence to come back. A name is claimed with SET NX and a time
/// to live, and is refreshed and released only by scripts that check the
/// owner. Each node numbers the changes to its user list; a peer that
/// misses one reloads that node's list from Redis and announces only the
/// difference. Names are compared by NameKey(). While Redis refuses
/// changes (out of memory, say) every node keeps the names it knows: the
/// users of a node whose heartbeat still comes are never taken for gone
/// because their names expired in Redis.
///
/// The room's rules (RoomRules) decide what the local users' requests
/// make the server say, over the rest of the room as this node reaches
/// it (ClusterRest); the names of the local users in Redis are kept by
/// LocalNames.
class ClusterNode {
 public:
  using Clock = std::chrono::steady_clock;

  struct Options {
    std::string room = "chat";  ///< prefixes every key and channel
    std::string node;           ///< this node's name: its listen address
    uint64_t incarnation = 0;   ///< tells a restarted node from the old
    ClusterTiming timing;
    /// About how many entries Redis keeps in the room's log.
    uint64_t history = 10000;
    /// When comings and goings, room-wide, are summed up for the users
    /// here rather than announced one by one.
    Presence::Limits presence;
    /// A number in [0, n), for the jitter of reconnection delays.
    std::function<uint64_t(uint64_t n)> random;
    /// The wall clock in milliseconds since 1970, stamped on public lines
    /// and read against their stamps (none: lines go unstamped).
    std::function<uint64_t()> wall_ms;
  };

  explicit ClusterNode(Options options);

  /// This node's identity on the channels: node name and incarnation.
  const std::string& token() const { return token_; }
  /// The channels to subscribe to: the room's and its log's.
  std::vector<std::string> Channels() const;
  bool up() const { return link_.up(); }

  /// The first connection attempt.
  void Start(Clock::time_point now, ClusterActions* out);
  /// Both connections stand and the subscriptions are confirmed.
  void Up(Clock::time_point now, ClusterActions* out);
  /// The connections failed or were dropped; `why` is logged once per
  /// outage, or at every attempt when Redis `refused` our credentials,
  /// which will not mend by themselves.
  void Down(Clock::time_point now, const std::string& why, ClusterActions* out,
            bool refused = false);
  /// A message on one of Channels().
  void Message(Clock::time_point now, std::string_view channel,
               std::string_view payload, ClusterActions* out);
  /// The answer to command `id`.
  void Reply(Clock::time_point now, uint64_t id, const RedisReply& reply,
             ClusterActions* out);
  /// Timers: heartbeats, refreshes, peer and Redis liveness, reconnects,
  /// and the summary of comings and goings for the users here.
  void Tick(Clock::time_point now, ClusterActions* out);
  /// The end of the loop's round: what the users here said goes to the
  /// log in one batch, unless the last batch is not answered yet; then
  /// it goes at the end of the round that brings the answer, or of the
  /// first round a millisecond after the last batch. A line
  /// said alone goes at once, and under load a node's lines share one
  /// script call per round trip to Redis, which amortises its cost.
  void EndRound(Clock::time_point now, ClusterActions* out);
  /// Sends the batch now, whenever the last went.
  void Flush(ClusterActions* out);
  /// When Tick() has something to do next.
  Clock::time_point NextTick() const;

  /// The local users' events, as for a room.
  void Join(Clock::time_point now, UserId id, std::string_view address,
            ClusterActions* out);
  void Leave(Clock::time_point now, UserId id, ClusterActions* out);
  void Handle(Clock::time_point now, UserId id, const Request& request,
              ClusterActions* out);

  /// The name of local user `id`; empty if none.
  std::string NameOf(UserId id) const {
    return rules_.roster().Has(id) ? rules_.roster().NameOf(id) : "";
  }
  /// The local users whose name changed since the last call, in order.
  std::vector<UserId> TakeRenamed() { return rules_.TakeRenamed(); }
  /// The local user called `name`, as names compare; 0 if none.
  UserId IdOf(std::string_view name) const {
    return rules_.roster().IdOf(name);
  }
  /// The node (without its incarnation) of another server's user called
  /// `name`, as names compare; empty when there is none.
  std::string NodeOf(const std::string& name) const;
  /// How many other servers are known.
  size_t PeerCount() const { return peers_.size(); }

  /// About how many names "who" lists, without building the list.
  size_t NameCount() const {
    return rules_.roster().size() + peers_.NameCount();
  }

 private:
  /// The rest of the room, for one call of the rules that may send.
  ClusterRest Rest(Clock::time_point now, ClusterActions* out);
  /// Carries out what the log brought.
  void Apply(Clock::time_point now, const RoomLog::Step& step,
             ClusterActions* out);
  /// An entry of the log, delivered once.
  void OnEntry(Clock::time_point now, const Envelope& e, ClusterActions* out);
  /// A line of a user here, heard here now.
  void DeliverHere(const Outbox::Line& line, ClusterActions* out);
  /// Announces what changed among the other servers' users.
  void Tell(const std::vector<PeerChange>& changes, ClusterActions* out);
  void SendHeartbeat(ClusterActions* out);

  using Pending = ClusterCommands::Pending;
  /// Redis answered a command with `error`: it is out of memory, a
  /// read-only replica... Logged once per kind of error; for names it is
  /// as if Redis were out of reach: renames are refused as out of touch,
  /// names that could not be refreshed are kept here.
  void Refused(const std::string& error, ClusterActions* out);
  /// A local user lost its name to another node: it gets a name made of
  /// its address, which is then claimed.
  void NameLost(UserId id, ClusterActions* out);

  void OnPeerMessage(Clock::time_point now, const Envelope& e,
                     ClusterActions* out);
  /// Asks Redis for the whole user list of peer `token`.
  void Load(const std::string& token, ClusterActions* out);
  /// Forgets a gone peer: its users are announced left, its names freed.
  void Reap(const std::string& token, const std::string& why,
            ClusterActions* out);
  void Loaded(const std::string& token, const RedisReply& reply,
              ClusterActions* out);

  Options options_;
  std::string token_;
  RoomRules rules_;

  LinkLiveness link_;
  Clock::time_point next_heartbeat_{};
  Clock::time_point next_refresh_{};
  Clock::time_point last_batch_{};  // when the last went

  PeerTable peers_;
  ClusterCommands commands_;
  LocalNames names_;  // sends through commands_
  RoomLog log_;
  Outbox outbox_;
  uint64_t connections_ = 0;  // makes each connection's new epoch
  /// The kinds of error that Redis has answered with since it last
  /// accepted a change to names.
  std::set<std::string> refusals_;
};

#endif  // CHAT_SERVER_CLUSTER_CLUSTER_NODE_H_
