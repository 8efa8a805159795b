// Our users' lines on their way to the room's log, with a stepped
// clock: waiting while Redis is out of reach, sent again after each
// reconnection, and their senders told when they waited too long.

#include "server/cluster/outbox.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "testsupport/escape.h"

namespace {

using Clock = Outbox::Clock;
using ms = std::chrono::milliseconds;

// The sender's name follows from the id, "u1" for user 1, and an empty `to` makes the line public.
Outbox::Line L(UserId user, std::string text, std::string to = "") {
  return {user, "u" + std::to_string(user), to, text};
}

// Drives an outbox and writes what it says, one line per thing.
class Driver {
 public:
  // Limits() here is the static function below, which hides Outbox::Limits inside this class.
  Driver() : outbox_(Limits()) {}

  // Small enough to reach each bound in a few steps: two lines waiting, 1000 ms of waiting, four
  // lines kept, 500 ms kept once back.
  static Outbox::Limits Limits() {
    Outbox::Limits l;
    l.waiting = 2;
    l.wait = ms(1000);
    l.kept = 4;
    l.keep = ms(500);
    return l;
  }

  // The number is used up even when the outbox refuses the line. Sent and Resend count on the same
  // seq_, so numbers rise in the order the lines are held, as Back() needs for its search.
  std::string Sent(const std::string& text) {
    ++seq_;
    return outbox_.Sent(L(1, text), seq_,
                        "m" + std::to_string(seq_) + ":" + text)
               ? ""
               : "full\n";
  }
  std::string Wait(int at, const std::string& text) {
    return outbox_.Wait(L(1, text), T(at)) ? "" : "full\n";
  }
  // The seal is called just for lines without a number; those sent before keep their number and
  // message.
  std::string Resend(int at) {
    std::string s;
    for (const std::string& m :
         outbox_.Resend(T(at), [this](const Outbox::Line&l, uint64_t*seq) {
           *seq = ++seq_;
           return "m" + std::to_string(*seq) + ":" + l.text;
         })) {
      s += "send " + m + "\n";
    }
    return s;
  }
  std::string Back(int at, uint64_t seq) {
    std::string s;
    for (const Outbox::Line& l : outbox_.Back(seq, T(at))) {
      s += "here " + l.text + "\n";
    }
    return s;
  }
  // Has nothing to tell, but returns a string as the others do, so that it fits a Step.
  std::string Lost(int at) {
    outbox_.Lost(T(at));
    return "";
  }
  std::string Expire(int at, bool up) {
    std::string s;
    for (const Outbox::Line& l : outbox_.Expire(T(at), up)) {
      s += "given up " + l.text + "\n";
    }
    return s;
  }
  // Given in milliseconds since T(0), so that the text compares with the times in the cases.
  std::string Next() {
    std::optional<Clock::time_point> n = outbox_.NextExpiry();
    return n ? "next " +
                   std::to_string(
                       std::chrono::duration_cast<ms>(*n - T(0)).count()) +
                   "\n"
             : "";
  }

 private:
  static Clock::time_point T(int at) { return Clock::time_point{} + ms(at); }
  Outbox outbox_;
  uint64_t seq_ = 0;
};

using Step = std::function<std::string(Driver&)>;

// `before` brings a new outbox into the state wanted; the text of `step` alone is compared with
// `expected`.
struct Case {
  std::string what;
  std::vector<Step> before;
  Step step;
  std::string expected;
};

// These builders capture by value, because the Step runs after the call that made it has returned.
Step Sent(std::string t) {
  return [t](Driver& d) { return d.Sent(t); };
}
Step Wait(int at, std::string t) {
  return [at, t](Driver& d) { return d.Wait(at, t); };
}
Step Resend(int at) {
  return [at](Driver& d) { return d.Resend(at); };
}
Step Back(int at, uint64_t seq) {
  return [at, seq](Driver& d) { return d.Back(at, seq); };
}
Step Lost(int at) {
  return [at](Driver& d) { return d.Lost(at); };
}
Step Expire(int at, bool up) {
  return [at, up](Driver& d) { return d.Expire(at, up); };
}
Step Next() {
  return [](Driver& d) { return d.Next(); };
}

void Check(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Driver d;
    // What these steps say is dropped, a "full" included.
    for (const Step& s : c.before) s(d);
    EXPECT_EQ(Escape(c.step(d)), Escape(c.expected));
  }
}

// A line back at 0 is kept until 500, so Expire(499) leaves it for Resend() and Expire(500)
// forgets it. Once four are back, none is unseen and a fifth is taken; Push() then drops the
// oldest, as five are more than the four kept.
TEST(Outbox, LinesSentWhileUp) {
  Check({
      {"a line back from the log is heard here",
       {Sent("a")},
       Back(0, 1),
       "here a\n"},
      {"once", {Sent("a"), Back(0, 1)}, Back(0, 1), ""},
      {"a later one back brings the earlier with it",
       {Sent("a"), Sent("b")},
       Back(0, 2),
       "here a\nhere b\n"},
      {"after a reconnection: sent again with their numbers, those back "
       "lately too",
       {Sent("a"), Sent("b"), Back(0, 1), Lost(0)},
       Resend(100),
       "send m1:a\nsend m2:b\n"},
      {"lines back long enough ago are forgotten while up",
       {Sent("a"), Back(0, 1), Expire(500, true)},
       Resend(500),
       ""},
      {"not before",
       {Sent("a"), Back(0, 1), Expire(499, true)},
       Resend(500),
       "send m1:a\n"},
      {"nor while the link is down",
       {Sent("a"), Back(0, 1), Expire(5000, false)},
       Resend(5000),
       "send m1:a\n"},
      {"too many on their way: refused",
       {Sent("a"), Sent("b"), Sent("c"), Sent("d")},
       Sent("e"),
       "full\n"},
      {"lines back make room",
       {Sent("a"), Sent("b"), Sent("c"), Sent("d"), Back(0, 4)},
       Sent("e"),
       ""},
  });
}

// A bound is the start of the wait plus 1000: a line said at 100 has 1100, one lost at 200 has
// 1200, whenever it was sent. A line given up before it was numbered uses no number, so once "a"
// expires at 1100, "b", bounded at 1600, goes out as m1.
TEST(Outbox, LinesWaitingWhileOutOfReach) {
  Check({
      {"a waiting line has a bound", {Wait(100, "a")}, Next(), "next 1100\n"},
      {"none waits: no bound", {Sent("a")}, Next(), ""},
      {"lines on their way when the link is lost wait from then",
       {Sent("a"), Lost(200)},
       Next(),
       "next 1200\n"},
      {"back in time: sent in order, numbered if they were not",
       {Sent("a"), Lost(0), Wait(100, "b")},
       Resend(300),
       "send m1:a\nsend m2:b\n"},
      {"lines lost on their way count among those waiting",
       {Sent("a"), Lost(0), Wait(100, "b")},
       Wait(200, "c"),
       "full\n"},
      {"and heard here when the log brings them",
       {Wait(100, "b"), Resend(300)},
       Back(300, 1),
       "here b\n"},
      {"sent, they have no bound", {Wait(100, "b"), Resend(300)}, Next(), ""},
      {"past the bound a line is given up",
       {Wait(100, "a"), Wait(600, "b")},
       Expire(1100, false),
       "given up a\n"},
      {"and not sent",
       {Wait(100, "a"), Wait(600, "b"), Expire(1100, false)},
       Resend(1200),
       "send m1:b\n"},
      {"not before", {Wait(100, "a")}, Expire(1099, false), ""},
      {"a line lost on its way too",
       {Sent("a"), Lost(0)},
       Expire(1000, false),
       "given up a\n"},
      {"too many waiting: refused at once",
       {Wait(0, "a"), Wait(0, "b")},
       Wait(0, "c"),
       "full\n"},
      {"a line given up makes room",
       {Wait(0, "a"), Wait(0, "b"), Expire(1000, false)},
       Wait(1000, "c"),
       ""},
  });
}

}  // namespace
