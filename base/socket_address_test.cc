/*
 * Builds IPv4 and IPv6 socket addresses from a table and checks their text. Each row is formatted
 * twice, at full length and one byte short, and the short one must give an empty string.
 */
#include "base/socket_address.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>

#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace {

TEST(SocketAddressText, IPv4AndIPv6WithZones) {
  struct Case {
    int family;
    const char* ip;
    uint16_t port;
    // Used by the IPv6 rows only.
    uint32_t scope;
    std::string expected;
  };
  // The index of "lo" is up to the system. Where no such interface exists it is 0, and the last
  // row then expects no zone.
  const uint32_t lo = if_nametoindex("lo");
  // Scope 4000000 is expected to match no interface, which exercises the numeric zone.
  const std::vector<Case> cases = {
      {AF_INET, "127.0.0.1", 8888, 0, "127.0.0.1:8888"},
      {AF_INET, "0.0.0.0", 0, 0, "0.0.0.0:0"},
      {AF_INET6, "::1", 65535, 0, "[::1]:65535"},
      {AF_INET6, "2001:db8::1", 80, 0, "[2001:db8::1]:80"},
      {AF_INET6, "::ffff:127.0.0.1", 80, 0, "127.0.0.1:80"},
      {AF_INET6, "fe80::1", 80, 4000000, "[fe80::1%4000000]:80"},
      {AF_INET6, "fe80::1", 80, lo, lo ? "[fe80::1%lo]:80" : "[fe80::1]:80"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.ip) + " scope " + std::to_string(c.scope));
    sockaddr_storage ss{};
    socklen_t len;
    if (c.family == AF_INET) {
      auto* in = reinterpret_cast<sockaddr_in*>(&ss);
      in->sin_family = AF_INET;
      in->sin_port = htons(c.port);
      ASSERT_EQ(inet_pton(AF_INET, c.ip, &in->sin_addr), 1);
      len = sizeof *in;
    } else {
      auto* in6 = reinterpret_cast<sockaddr_in6*>(&ss);
      in6->sin6_family = AF_INET6;
      in6->sin6_port = htons(c.port);
      in6->sin6_scope_id = c.scope;
      ASSERT_EQ(inet_pton(AF_INET6, c.ip, &in6->sin6_addr), 1);
      len = sizeof *in6;
    }
    EXPECT_EQ(SocketAddressText(reinterpret_cast<sockaddr*>(&ss), len),
              c.expected);
    EXPECT_EQ(SocketAddressText(reinterpret_cast<sockaddr*>(&ss), len - 1), "");
  }
}

}  // namespace
