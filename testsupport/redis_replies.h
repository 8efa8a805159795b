/*
 * Builds RedisReply values by hand, so that a test can state an answer without a Redis server;
 * each helper sets the type and the one field that goes with it.
 */
#ifndef CHAT_TESTSUPPORT_REDIS_REPLIES_H_
#define CHAT_TESTSUPPORT_REDIS_REPLIES_H_

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "server/cluster/redis_reply.h"

// Redis's answers as the cluster's tables write them.

inline RedisReply RedisString(std::string text) {
  RedisReply r;
  r.type = RedisReply::kString;
  r.text = std::move(text);
  return r;
}

inline RedisReply RedisInteger(int64_t n) {
  RedisReply r;
  r.type = RedisReply::kInteger;
  r.integer = n;
  return r;
}

// Elements may be arrays themselves, for nested replies.
inline RedisReply RedisArray(std::vector<RedisReply> elements) {
  RedisReply r;
  r.type = RedisReply::kArray;
  r.elements = std::move(elements);
  return r;
}

#endif  // CHAT_TESTSUPPORT_REDIS_REPLIES_H_
