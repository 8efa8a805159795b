// Mutes against a stepped clock: in force, told once, run out.

#include "server/control/mute_list.h"

#include <sstream>
#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace {

using std::chrono::seconds;
using Time = MuteList::Time;
// Drives one MuteList through a table of text commands, each run at an offset in seconds from a
// fixed start, and compares the replies as text. The steps share the list, so each one depends on
// what the earlier ones left in it. A second test checks the notice a muted user reads, with its
// end written in UTC.
const Time kStart{seconds(1798899374)};

TEST(MuteList, Table) {
  struct Step {
    int at;
    std::string op;  // "mute KEY SECONDS", "until KEY", "tell KEY", "expire"
    std::string expected;
  };
  const std::vector<Step> steps = {
      {0, "until carol", "no"},
      {0, "mute carol 60", ""},
      {0, "until carol", "60"},
      {0, "until dave", "no"},
      {1, "tell carol", "yes"},
      {2, "tell carol", "no"},  // once
      {59, "until carol", "60"},
      {60, "until carol", "no"},  // over at its moment
      {60, "tell carol", "no"},
      {60, "expire", "0 left"},
      {70, "mute carol 30", ""},
      {70, "mute dave 300", ""},
      {71, "tell carol", "yes"},   // a new mute is told again
      {80, "mute carol 100", ""},  // lengthened: told anew
      {81, "tell carol", "yes"},
      {101, "until carol", "180"},
      {200, "expire", "1 left"},
      {200, "until dave", "370"},
  };
  MuteList list;
  for (const Step& step : steps) {
    Time now = kStart + seconds(step.at);
    std::istringstream in(step.op);
    std::string verb, key;
    // Only "mute" carries a number: for the other verbs the input has run out by then, so n stays
    // 0, and "expire" leaves key empty too.
    long n = 0;
    in >> verb >> key >> n;
    std::string got;
    if (verb == "mute") {
      list.Mute(key, now + seconds(n));
    } else if (verb == "until") {
      auto until = list.MutedUntil(key, now);
      // Counted from kStart to match the table's own scale: carol muted at 80 for 100 seconds
      // gives "180".
      got = until ? std::to_string((*until - kStart).count()) : "no";
    } else if (verb == "tell") {
      got = list.ShouldTell(key, now) ? "yes" : "no";
    } else {
      list.Expire(now);
      got = std::to_string(list.size()) + " left";
    }
    EXPECT_EQ(got, step.expected) << "at " << step.at << " " << step.op;
  }
}

TEST(MuteList, Text) {
  EXPECT_EQ(MutedText(kStart + seconds(1800)),
            "you are muted by an operator until 2027-01-02T14:46:14Z (UTC): "
            "nobody sees your lines");
}

}  // namespace
