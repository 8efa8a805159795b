#ifndef CHAT_SERVER_CLUSTER_NODE_H_
#define CHAT_SERVER_CLUSTER_NODE_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "server/chat_room.h"

/// One answer from Redis, as the cluster rules need it.
struct RedisReply {
  enum Type { kNil, kInteger, kString, kArray, kError } type = kNil;
  int64_t integer = 0;
  std::string text;  // for kString and kError
  std::vector<RedisReply> elements;
};

/// What the cluster rules ask the Redis glue and the server loop to do.
struct ClusterActions {
  /// One Redis command, as its words; its answer comes back as Reply()
  /// with the same id (or not at all when the connection is lost).
  struct Command {
    uint64_t id = 0;
    std::vector<std::string> words;
  };
  std::vector<Outgoing> lines;  ///< to local users, in order
  std::vector<Command> commands;
  bool connect = false;          ///< open the connections and subscribe
  bool drop = false;             ///< close the connections, then report Down()
  std::vector<std::string> log;  ///< lines for the server's log
};

/// The rules of one server node in a room shared through Redis: which
/// users are where, who owns a name, when a peer node counts as gone and
/// when Redis counts as unreachable. Pure: events, answers and the time
/// come in, lines for local users and Redis commands go out.
///
/// Every node publishes a heartbeat on the room's channel; a peer whose
/// heartbeat stops while ours still comes back is reaped (its users
/// announced left, its names freed); ours not coming back means Redis is
/// unreachable. A name is claimed with SET NX and a time to live, and is
/// refreshed and released only by scripts that check the owner. Each
/// node numbers the changes to its user list; a peer that misses one
/// reloads that node's list from Redis and announces only the difference.
class ClusterNode {
 public:
  using Clock = std::chrono::steady_clock;
  using ms = std::chrono::milliseconds;

  struct Options {
    std::string room = "chat";  ///< prefixes every key and channel
    std::string node;           ///< this node's name: its listen address
    uint64_t incarnation = 0;   ///< tells a restarted node from the old
    ms heartbeat{500};
    /// A peer silent this long, while our own heartbeat comes back, is
    /// gone; ours not back within this long means Redis is unreachable.
    ms silence{2500};
    ms name_ttl{10000};
    ms backoff_min{100};
    ms backoff_max{5000};
    /// A number in [0, n), for the jitter of reconnection delays.
    std::function<uint64_t(uint64_t n)> random;
  };

  explicit ClusterNode(Options options);

  /// This node's identity on the channels: node name and incarnation.
  const std::string& token() const { return token_; }
  /// The channels to subscribe to: the room's and this node's own.
  std::vector<std::string> Channels() const;
  bool up() const { return link_ == Link::kUp; }

  /// The first connection attempt.
  void Start(Clock::time_point now, ClusterActions* out);
  /// Both connections stand and the subscriptions are confirmed.
  void Up(Clock::time_point now, ClusterActions* out);
  /// The connections failed or were dropped; `why` is logged once per
  /// outage.
  void Down(Clock::time_point now, const std::string& why, ClusterActions* out);
  /// A message on one of Channels().
  void Message(Clock::time_point now, std::string_view channel,
               std::string_view payload, ClusterActions* out);
  /// The answer to command `id`.
  void Reply(Clock::time_point now, uint64_t id, const RedisReply& reply,
             ClusterActions* out);
  /// Timers: heartbeats, refreshes, peer and Redis liveness, reconnects.
  void Tick(Clock::time_point now, ClusterActions* out);
  /// When Tick() has something to do next.
  Clock::time_point NextTick() const;

  /// The local users' events, as for ChatRoom.
  void Join(UserId id, std::string_view address, ClusterActions* out);
  void Leave(UserId id, ClusterActions* out);
  void Handle(UserId id, std::string_view line, ClusterActions* out);
  void RejectLongLine(UserId id, ClusterActions* out) const;

  /// Every name in the room, local ones first: what "who" lists.
  std::vector<std::string> AllNames() const;

 private:
  enum class Link { kDown, kConnecting, kUp };
  enum class Claim { kNone, kPending, kHeld };
  struct Local {
    std::string name;
    std::string address;
    Claim claim = Claim::kNone;
    bool renaming = false;
  };
  struct Peer {
    std::string node;
    uint64_t version = 0;  // of its user list, as we know it
    bool loading = false;
    std::set<std::string> names;
    Clock::time_point last_seen;
  };
  struct Pending {
    enum Kind { kClaim, kRename, kRefresh, kLoad, kOther } kind = kOther;
    UserId user = 0;
    std::string name;   // kClaim, kRename: the new name
    std::string token;  // kLoad: whose list
    std::vector<std::pair<UserId, std::string>> refreshed;  // kRefresh
  };

  void Rename(UserId id, const std::string& name, ClusterActions* out);
  void SendPrivate(UserId from, std::string_view request, ClusterActions* out);

  /// Sends a command; `pending` says what its answer is for.
  void Send(std::vector<std::string> words, Pending pending,
            ClusterActions* out);
  /// Claims the name of local user `id` with a script that publishes
  /// `announcement` if the name is ours.
  void SendClaim(UserId id, std::string announcement, ClusterActions* out);
  void SendRelease(const std::string& name, ClusterActions* out);
  void SendRefresh(ClusterActions* out);
  void SendHeartbeat(ClusterActions* out);
  /// The envelope every message on the channels carries.
  std::string Envelope(std::string_view kind, std::string_view payload);

  /// A local user lost its name to another node: it gets a name made of
  /// its address, which is then claimed.
  void NameLost(UserId id, ClusterActions* out);
  /// A name free here and among the peers we know, from `base`.
  std::string FreeName(const std::string& base) const;
  bool Taken(const std::string& name) const;

  void OnPeerMessage(Clock::time_point now, const std::string& token,
                     std::string_view kind, uint64_t version,
                     std::string_view payload, ClusterActions* out);
  Peer& SeePeer(Clock::time_point now, const std::string& token,
                ClusterActions* out);
  /// Forgets a gone peer: its users are announced left, its names freed.
  void Reap(const std::string& token, const std::string& why,
            ClusterActions* out);
  void AddRemote(Peer& peer, const std::string& token, const std::string& name,
                 ClusterActions* out);
  void RemoveRemote(Peer& peer, const std::string& token,
                    const std::string& name, ClusterActions* out);
  void Loaded(const std::string& token, const RedisReply& reply,
              ClusterActions* out);

  Options options_;
  std::string token_;
  std::string prefix_;  // "chat:<room>:"
  ChatRoom room_;
  std::map<UserId, Local> locals_;
  std::vector<std::string> to_release_;  // left while Redis was away
  uint64_t version_ = 0;                 // of our user list
  uint64_t seq_ = 0;

  Link link_ = Link::kDown;
  Clock::time_point reconnect_at_{};
  ms backoff_{0};
  bool outage_logged_ = false;
  Clock::time_point own_seen_{};  // our last heartbeat back from Redis
  Clock::time_point next_heartbeat_{};
  Clock::time_point next_refresh_{};
  Clock::time_point last_tick_{};

  std::map<std::string, Peer> peers_;                // by token
  std::map<std::string, std::string> remote_names_;  // name -> token
  uint64_t next_command_ = 1;
  std::map<uint64_t, Pending> pending_;
};

#endif  // CHAT_SERVER_CLUSTER_NODE_H_
