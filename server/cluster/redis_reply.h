#ifndef CHAT_SERVER_CLUSTER_REDIS_REPLY_H_
#define CHAT_SERVER_CLUSTER_REDIS_REPLY_H_

#include <cstdint>
#include <string>
#include <vector>

/// One answer from Redis, as the cluster rules need it.
struct RedisReply {
  enum Type { kNil, kInteger, kString, kArray, kError } type = kNil;
  int64_t integer = 0;
  std::string text;  // for kString and kError
  std::vector<RedisReply> elements;
};

#endif  // CHAT_SERVER_CLUSTER_REDIS_REPLY_H_
