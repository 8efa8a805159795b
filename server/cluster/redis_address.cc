/*
 * Turns numeric addresses with a port into text and back. The list reader cuts at commas and hands
 * each piece to the single reader; both write their result only on success.
 */
#include "server/cluster/redis_address.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <charconv>

#include "base/host_port.h"

std::string RedisAddress::ToString() const {
  bool v6 = ip.find(':') != std::string::npos;
  return (v6 ? "[" + ip + "]" : ip) + ":" + std::to_string(port);
}

bool ParseRedisAddress(const std::string& text, RedisAddress* address) {
  std::string host, digits;
  if (!SplitHostPort(text, &host, &digits).ok()) return false;
  // Big enough for either family; only whether the text parses matters, and the bytes are dropped.
  in6_addr buffer;
  if (::inet_pton(AF_INET, host.c_str(), &buffer) != 1 &&
      ::inet_pton(AF_INET6, host.c_str(), &buffer) != 1) {
    return false;
  }
  int n = 0;
  const char* end = digits.data() + digits.size();
  auto [at, error] = std::from_chars(digits.data(), end, n);
  // The number must reach the end of the text, so "6379x" fails, as do an empty port, 0 and 65536.
  if (error != std::errc() || at != end || n < 1 || n > 65535) return false;
  *address = {host, n};
  return true;
}

Status ParseRedisAddresses(const std::string& text, const std::string& option,
                           std::vector<RedisAddress>* addresses) {
  std::vector<RedisAddress> parsed;
  size_t at = 0;
  for (;;) {
    size_t comma = text.find(',', at);
    // Without a further comma the count exceeds what is left, and substr() stops at the end.
    std::string one = text.substr(at, comma - at);
    RedisAddress a;
    if (!ParseRedisAddress(one, &a)) {
      return Status::Error(option + " address " + one +
                           ": need a numeric IP address and a port, such as "
                           "127.0.0.1:26379");
    }
    parsed.push_back(a);
    if (comma == std::string::npos) break;
    at = comma + 1;
  }
  *addresses = std::move(parsed);
  return Status();
}
