// The ban list against a stepped clock.

#include "server/control/ban_list.h"

#include <sstream>
#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace {

using Time = BanList::Time;
using std::chrono::seconds;

// The text and the parser's error go into the failure message, so that a mistyped mask in a table
// can be found.
AddressMask Mask(const std::string& text) {
  std::string error;
  auto mask = AddressMask::Parse(text, &error);
  EXPECT_TRUE(mask) << text << ": " << error;
  return *mask;
}

// One step: at a time, do something, and say what the list then answers.
struct Step {
  // Steps need not go forward in time: the list keeps no clock, so a table may look at 999999 and
  // then at 0 again.
  int at;          // seconds after the start
  std::string op;  // "add MASK [SECONDS] [REASON]", "lift MASK",
                   // "match ADDRESS", "expire", "next"
  std::string expected;
};

// Turns whatever the list answers into one string, so that a table row can hold the operation and
// its outcome side by side.
std::string Apply(BanList* list, Time start, const Step& step) {
  Time now = start + seconds(step.at);
  std::istringstream in(step.op);
  std::string verb, arg;
  in >> verb >> arg;
  if (verb == "add") {
    std::optional<seconds> length;
    long n;
    if (in >> n) length = seconds(n);
    in.clear();
    std::string reason;
    std::getline(in >> std::ws, reason);
    return list->Add(Mask(arg), now, length, reason) ? "replaced" : "added";
  }
  if (verb == "lift") return list->Lift(Mask(arg)) ? "lifted" : "none";
  if (verb == "match") {
    const BanList::Ban* ban = list->Match(*IpAddress::Parse(arg), now);
    return ban ? ban->mask.Text() + " " + ban->reason : "none";
  }
  if (verb == "expire") {
    std::string out;
    for (const BanList::Ban& ban : list->Expire(now))
      out += ban.mask.Text() + ";";
    // With nothing expired the text begins with the space, as in " left 1".
    return out + " left " + std::to_string(list->bans().size());
  }
  if (verb == "next") {
    auto next = list->NextExpiry();
    // Given as an offset from the start, so that the tables can say 60 and not a full clock value.
    return next ? std::to_string((*next - start).count()) : "never";
  }
  return "unknown op";
}

TEST(BanList, Table) {
  struct Case {
    std::string what;
    std::vector<Step> steps;
  };
  const std::vector<Case> cases = {
      {"a ban until lifted",
       {{0, "add 192.0.2.7 spam", "added"},
        {0, "match 192.0.2.7", "192.0.2.7 spam"},
        {0, "match 192.0.2.8", "none"},
        {999999, "match 192.0.2.7", "192.0.2.7 spam"},
        {0, "next", "never"},
        {5, "lift 192.0.2.7", "lifted"},
        {5, "match 192.0.2.7", "none"},
        {5, "lift 192.0.2.7", "none"}}},
      {"a ban runs out at its time, not a second before",
       {{0, "add 198.51.100.0/24 60", "added"},
        {59, "match 198.51.100.200", "198.51.100.0/24 "},
        {60, "match 198.51.100.200", "none"},
        {30, "next", "60"},
        {59, "expire", " left 1"},
        {60, "expire", "198.51.100.0/24; left 0"},
        {60, "next", "never"}}},
      {"the same mask replaces, another one adds",
       {{0, "add 192.0.2.0/24 60 first", "added"},
        {10, "add 192.0.2.9/24 600 second", "replaced"},
        {100, "match 192.0.2.1", "192.0.2.0/24 second"},
        {100, "add 192.0.2.1 third", "added"},
        {100, "match 192.0.2.1", "192.0.2.0/24 second"},  // the oldest
        {100, "lift 192.0.2.0/24", "lifted"},
        {100, "match 192.0.2.1", "192.0.2.1 third"}}},
      {"IPv6 and IPv4 apart; mapped addresses as IPv4",
       {{0, "add 2001:db8::/32 60 six", "added"},
        {0, "add 203.0.113.0/24 30 four", "added"},
        {0, "match 2001:db8:1::1", "2001:db8::/32 six"},
        {0, "match ::ffff:203.0.113.9", "203.0.113.0/24 four"},
        {0, "match 2001:db9::1", "none"},
        {0, "next", "30"},
        {45, "expire", "203.0.113.0/24; left 1"},
        {45, "next", "60"}}},
  };
  const Time start{seconds(1798899374)};
  for (const Case& c : cases) {
    // One list serves all steps of a case, so a step depends on those before it.
    BanList list;
    for (const Step& step : c.steps) {
      EXPECT_EQ(Apply(&list, start, step), step.expected)
          << c.what << ": at " << step.at << " " << step.op;
    }
  }
}

// The third ban ends exactly when the answer is asked for. It is still in the list, as nothing
// called Expire, but gets no row. The empty reason of the second leaves its row ending in a tab.
TEST(BanList, AnswerListsBansInForce) {
  BanList list;
  const Time start{seconds(1798899374)};
  list.Add(Mask("192.0.2.0/24"), start, seconds(3600), "spam\tbot");
  list.Add(Mask("2001:db8::1"), start, std::nullopt, "");
  list.Add(Mask("198.51.100.1"), start, seconds(10), "short");
  EXPECT_EQ(FormatAnswer(list.Answer(start + seconds(10))),
            "ban\t192.0.2.0/24\t2027-01-02T14:16:14Z\t2027-01-02T15:16:14Z\t"
            "spam\\tbot\n"
            "ban\t2001:db8::1\t2027-01-02T14:16:14Z\t-\t\n"
            "ok\n");
}

}  // namespace
