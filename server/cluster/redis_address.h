#ifndef CHAT_SERVER_CLUSTER_REDIS_ADDRESS_H_
#define CHAT_SERVER_CLUSTER_REDIS_ADDRESS_H_

#include <string>
#include <vector>

#include "base/status.h"

/// Where a Redis or a Sentinel listens: a numeric IP address, since a
/// name would be looked up on the loop, which blocks, and a port.
struct RedisAddress {
  std::string ip;
  int port = 0;
  bool operator==(const RedisAddress&) const = default;
  /// "IP:port", "[IPv6]:port".
  std::string ToString() const;
};

/// Reads "IP:port" or "[IPv6]:port"; false when it is not that.
bool ParseRedisAddress(const std::string& text, RedisAddress* address);
/// Reads "ADDRESS[,ADDRESS...]"; the error names `option` and the
/// address at fault.
Status ParseRedisAddresses(const std::string& text, const std::string& option,
                           std::vector<RedisAddress>* addresses);

#endif  // CHAT_SERVER_CLUSTER_REDIS_ADDRESS_H_
