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
  Admission a({5, 2, 0});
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

TEST(Admission, ConnectionsPerAddressOverTime) {
  // Three connections per 30 s from one address, refilled one every 10 s,
  // whether or not the earlier ones have closed.
  Admission a({100, 2, 3, std::chrono::seconds(30)});
  using V = Admission::Verdict;
  using std::chrono::seconds;
  Admission::Clock::time_point t{};
  struct Step {
    int at;
    bool close_first;  // the last one admitted from 1.1.1.1 closes
    std::string address;
    V verdict;
  };
  const std::vector<Step> steps = {
      {0, false, "1.1.1.1:1", V::kAdmit},
      {0, false, "1.1.1.1:2", V::kAdmit},
      // Two at once is the limit, and a refusal for it costs nothing.
      {0, false, "1.1.1.1:3", V::kTooManyFromAddress},
      {0, true, "1.1.1.1:4", V::kAdmit},
      {0, true, "1.1.1.1:5", V::kTooOften},
      {0, false, "2.2.2.2:1", V::kAdmit},  // another address
      {5, false, "1.1.1.1:6", V::kTooOften},
      {10, false, "1.1.1.1:7", V::kAdmit},  // one more 10 s on
      {11, true, "1.1.1.1:8", V::kTooOften},
      {20, false, "1.1.1.1:9", V::kAdmit},
  };
  std::vector<std::string> open;
  for (const Step& s : steps) {
    if (s.close_first && !open.empty()) {
      a.Release(open.back());
      open.pop_back();
    }
    V got = a.Admit(s.address, t + seconds(s.at));
    EXPECT_EQ(got, s.verdict) << s.address << " at " << s.at;
    if (got == V::kAdmit && s.address.rfind("1.1.1.1", 0) == 0) {
      open.push_back(s.address);
    }
  }
}

}  // namespace
