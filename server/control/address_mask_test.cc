// Address masks: what they read, how they print, what they match.

#include "server/control/address_mask.h"

#include <netinet/in.h>

#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace {

// Good and bad input share one table: a failed parse is turned into "error: " and its message,
// then compared like the canonical text.
TEST(AddressMask, ParseAndPrint) {
  struct Case {
    std::string text;
    std::string expected;  // canonical form, or "error: ..."
  };
  // The /9 cases cut inside the second byte: 255 keeps its top bit and becomes 128, while 1
  // becomes 0. The /63 and /95 cases do the same for IPv6. "0024" is refused for its four digits,
  // although its value would fit.
  const std::vector<Case> cases = {
      {"192.0.2.7", "192.0.2.7"},
      {"192.0.2.7/32", "192.0.2.7"},
      {"192.0.2.7/24", "192.0.2.0/24"},
      {"10.1.2.3/8", "10.0.0.0/8"},
      {"10.1.2.3/9", "10.0.0.0/9"},
      {"10.255.2.3/9", "10.128.0.0/9"},
      {"0.0.0.0/0", "0.0.0.0/0"},
      {"2001:DB8:0:0:0:0:0:7", "2001:db8::7"},
      {"2001:db8::7/128", "2001:db8::7"},
      {"2001:db8:aa:bb::1/32", "2001:db8::/32"},
      {"2001:db8::1/63", "2001:db8::/63"},
      {"::/0", "::/0"},
      {"::1", "::1"},
      {"::ffff:192.0.2.9", "192.0.2.9"},  // a mapped IPv4 address is IPv4
      {"::ffff:192.0.2.9/120", "192.0.2.0/24"},
      {"::ffff:0:0/96", "0.0.0.0/0"},  // all of IPv4, written as IPv6
      {"::ffff:0:0/95", "::fffe:0:0/95"},
      {"192.0.2.7/33", "error: prefix length over 32 in 192.0.2.7/33"},
      {"::1/129", "error: prefix length over 128 in ::1/129"},
      {"192.0.2.7/", "error: bad prefix length in 192.0.2.7/"},
      {"192.0.2.7/x", "error: bad prefix length in 192.0.2.7/x"},
      {"192.0.2.7/-1", "error: bad prefix length in 192.0.2.7/-1"},
      {"192.0.2.7/0024", "error: bad prefix length in 192.0.2.7/0024"},
      {"192.0.2", "error: not an IPv4 or IPv6 address: 192.0.2"},
      {"256.0.0.1", "error: not an IPv4 or IPv6 address: 256.0.0.1"},
      {"carol", "error: not an IPv4 or IPv6 address: carol"},
      {"[::1]", "error: not an IPv4 or IPv6 address: [::1]"},
      {"", "error: not an IPv4 or IPv6 address: "},
  };
  for (const Case& c : cases) {
    std::string error;
    auto mask = AddressMask::Parse(c.text, &error);
    EXPECT_EQ(mask ? mask->Text() : "error: " + error, c.expected)
        << "\"" << c.text << "\"";
    if (mask) {  // the canonical text reads back to the same mask
      auto again = AddressMask::Parse(mask->Text(), &error);
      // Fatal, because the next line dereferences the result.
      ASSERT_TRUE(again) << mask->Text();
      EXPECT_EQ(*again, *mask) << mask->Text();
    }
  }
}

// Checks the edges of a network: the first and last address inside it, and the nearest ones
// outside.
TEST(AddressMask, Matches) {
  struct Case {
    std::string mask, address;
    bool matches;
  };
  // "2001:db8:0:1::5" differs from "2001:db8::" in bit 64, counted from 1, so the /63 takes it and
  // the /64 does not. Likewise 127 and 128 differ in the top bit of their byte, the last one that
  // a /9 compares.
  const std::vector<Case> cases = {
      {"192.0.2.0/24", "192.0.2.0", true},
      {"192.0.2.0/24", "192.0.2.255", true},
      {"192.0.2.0/24", "192.0.3.0", false},
      {"192.0.2.0/24", "192.0.1.255", false},
      {"10.128.0.0/9", "10.200.1.1", true},
      {"10.128.0.0/9", "10.127.255.255", false},
      {"192.0.2.7", "192.0.2.7", true},
      {"192.0.2.7", "192.0.2.8", false},
      {"0.0.0.0/0", "203.0.113.5", true},
      {"0.0.0.0/0", "2001:db8::1", false},  // all of IPv4, not IPv6
      {"192.0.2.7", "::ffff:192.0.2.7", true},
      {"2001:db8::/32", "2001:db8:ffff::1", true},
      {"2001:db8::/32", "2001:db9::1", false},
      {"2001:db8::/63", "2001:db8:0:1::5", true},
      {"2001:db8::/64", "2001:db8:0:1::5", false},
      {"::/0", "2001:db8::1", true},
      {"::/0", "192.0.2.1", true},  // the whole space holds mapped IPv4
      {"::1", "127.0.0.1", false},
  };
  for (const Case& c : cases) {
    std::string error;
    auto mask = AddressMask::Parse(c.mask, &error);
    auto address = IpAddress::Parse(c.address);
    // Stops the test at a mistyped table row, before either optional is dereferenced.
    ASSERT_TRUE(mask && address) << c.mask << " " << c.address;
    EXPECT_EQ(mask->Matches(*address), c.matches) << c.mask << " " << c.address;
  }
}

// Covers both families, then the two ways to get nothing: a length too short for the family, and
// another family.
TEST(IpAddress, FromSocket) {
  sockaddr_in v4{};
  v4.sin_family = AF_INET;
  // FromSocket copies the bytes as they lie, so the number must be put in network order first.
  v4.sin_addr.s_addr = htonl(0xC0000207);  // 192.0.2.7
  auto a = IpAddress::FromSocket(reinterpret_cast<sockaddr*>(&v4), sizeof v4);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->Text(), "192.0.2.7");
  // The same peer written as mapped IPv6 must compare equal, or a mask would depend on the kind of
  // socket the peer came in on.
  EXPECT_EQ(*a, *IpAddress::Parse("::ffff:192.0.2.7"));

  sockaddr_in6 v6{};
  v6.sin6_family = AF_INET6;
  v6.sin6_addr = in6addr_loopback;
  auto b = IpAddress::FromSocket(reinterpret_cast<sockaddr*>(&v6), sizeof v6);
  ASSERT_TRUE(b);
  EXPECT_EQ(b->Text(), "::1");

  // The family is right, but 8 bytes cannot hold a sockaddr_in6, so the length alone causes the
  // refusal.
  EXPECT_FALSE(IpAddress::FromSocket(reinterpret_cast<sockaddr*>(&v6), 8));
  sockaddr other{};
  other.sa_family = AF_UNIX;
  EXPECT_FALSE(IpAddress::FromSocket(&other, sizeof other));
}

}  // namespace
