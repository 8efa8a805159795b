// Counting connections in all and per address.

#include "server/rules/admission.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace {

TEST(Admission, KeyOf) {
  struct Case {
    std::string address, key;
  };
  const std::vector<Case> cases = {
      {"127.0.0.1:5000", "127.0.0.1"},
      {"10.1.2.3:1", "10.1.2.3"},
      {"[::1]:5000", "::/64"},
      {"[2001:db8:1:2:aaaa:bbbb:cccc:dddd]:80", "2001:db8:1:2::/64"},
      {"[2001:db8:1:2::9]:81", "2001:db8:1:2::/64"},
      {"[2001:db8:1:3::9]:81", "2001:db8:1:3::/64"},
      {"[fe80::1%lo]:22", "fe80::/64"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Admission::KeyOf(c.address), c.key) << c.address;
  }
}

TEST(Admission, LimitsInAllAndPerAddress) {
  Admission a({5, 2});
  using V = Admission::Verdict;
  EXPECT_EQ(a.Admit("1.1.1.1:1"), V::kAdmit);
  EXPECT_EQ(a.Admit("1.1.1.1:2"), V::kAdmit);
  EXPECT_EQ(a.Admit("1.1.1.1:3"), V::kTooManyFromAddress);
  // One /64 is one address.
  EXPECT_EQ(a.Admit("[2001:db8::1]:1"), V::kAdmit);
  EXPECT_EQ(a.Admit("[2001:db8::2]:1"), V::kAdmit);
  EXPECT_EQ(a.Admit("[2001:db8::3]:1"), V::kTooManyFromAddress);
  EXPECT_EQ(a.Admit("2.2.2.2:1"), V::kAdmit);
  EXPECT_EQ(a.total(), 5u);
  EXPECT_EQ(a.Admit("3.3.3.3:1"), V::kServerFull);
  // A place freed is a place taken again.
  a.Release("1.1.1.1:1");
  EXPECT_EQ(a.Admit("1.1.1.1:9"), V::kAdmit);
  a.Release("9.9.9.9:1");  // never admitted: changes nothing
  EXPECT_EQ(a.total(), 5u);
  EXPECT_EQ(a.Admit("3.3.3.3:1"), V::kServerFull);
}

}  // namespace
