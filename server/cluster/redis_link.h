#ifndef CHAT_SERVER_CLUSTER_REDIS_LINK_H_
#define CHAT_SERVER_CLUSTER_REDIS_LINK_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "server/cluster/redis_reply.h"
#include "server/loop/channel.h"

class Poller;

struct redisAsyncContext;
struct redisReply;

/// The two connections to Redis that a cluster node needs, one for
/// commands and one subscribed to the node's channels, driven by
/// hiredis's asynchronous API on the server's own epoll loop. It only
/// carries out commands and reports what happens; ClusterNode decides.
/// Everything runs on the loop's thread.
class RedisLink {
 public:
  /// What happened, for the loop to hand to ClusterNode.
  struct Event {
    enum Kind { kUp, kLost, kMessage, kReply } kind = kLost;
    std::string text;  // kLost: why; kMessage: the payload
    std::string channel;
    uint64_t id = 0;  // kReply
    RedisReply reply;
    bool refused = false;  // kLost: Redis refused our credentials
  };

  /// Who we are to a Redis that asks for a password: an ACL user (empty:
  /// the default user) and its password (empty: none asked for).
  struct Credentials {
    std::string user;
    std::string password;
  };

  /// Watches its two connections with `poller`. `ip` must be numeric: a
  /// name would be looked up on the loop. With a password, each
  /// connection authenticates before anything else. With
  /// `primary_only`, the link stands only once Redis says (ROLE) that it
  /// is the primary: a Sentinel may name one that was demoted since.
  RedisLink(Poller* poller, std::string ip, int port,
            std::vector<std::string> channels, Credentials credentials = {},
            bool primary_only = false);
  ~RedisLink();
  RedisLink(const RedisLink&) = delete;
  RedisLink& operator=(const RedisLink&) = delete;

  /// Opens both connections and subscribes; kUp once subscribed,
  /// kLost if either fails.
  void Connect();
  /// Closes both connections at once, without waiting for answers and
  /// without an event.
  void Drop();
  /// Sends a command; its answer comes as kReply unless `id` is 0, when
  /// only an error comes.
  void Command(uint64_t id, const std::vector<std::string>& words);

  /// The events since the last call, in order.
  std::vector<Event> TakeEvents();

 private:
  /// One connection's registration with epoll, for hiredis's hooks.
  struct Watch {
    RedisLink* link = nullptr;
    redisAsyncContext** context = nullptr;
    int fd = -1;
    uint32_t events = 0;
    Channel channel;
  };

  redisAsyncContext* Open(Watch* watch);
  void Authenticate(redisAsyncContext* context);
  void Subscribe();
  void AskRole();
  /// Reports kUp once subscribed and, if asked, found to be the primary.
  void MaybeUp();
  void Update(Watch* watch);
  /// Hands epoll `events` on the connection of `watch` to hiredis.
  void HandleEvent(Watch* watch, uint32_t events);
  void Lost(std::string why, bool refused = false);

  static void AddRead(void* data);
  static void DelRead(void* data);
  static void AddWrite(void* data);
  static void DelWrite(void* data);
  static void Cleanup(void* data);
  static void OnConnect(const redisAsyncContext* context, int status);
  static void OnDisconnect(const redisAsyncContext* context, int status);
  static void OnReply(redisAsyncContext* context, void* reply, void* data);
  static void OnAuth(redisAsyncContext* context, void* reply, void* data);
  static void OnRole(redisAsyncContext* context, void* reply, void* data);
  static void OnSubscription(redisAsyncContext* context, void* reply,
                             void* data);

  Poller* poller_;
  std::string ip_;
  int port_;
  std::vector<std::string> channels_;
  Credentials credentials_;
  redisAsyncContext* command_ = nullptr;
  redisAsyncContext* subscriber_ = nullptr;
  Watch command_watch_;
  Watch subscriber_watch_;
  size_t subscribed_ = 0;
  bool primary_only_;
  bool primary_ = false;  // ROLE said so
  bool quiet_ = false;    // while dropping: the callbacks report nothing
  std::vector<Event> events_;
};

/// The reply as the cluster rules take it.
RedisReply ConvertReply(const redisReply* reply);

#endif  // CHAT_SERVER_CLUSTER_REDIS_LINK_H_
