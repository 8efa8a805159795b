// This node's place in the room's log, step by step: rings, reads and
// their answers in; what is delivered, what is read next and whether
// lines were lost, out.

#include "server/cluster/room_log.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "testsupport/escape.h"

namespace {

// One event for the log, and what it brings, as Show() writes it.
struct Event {
  // Run() picks the RoomLog call by this kind, and each kind reads only the fields it needs.
  enum Kind { kConnected, kLost, kRung, kAnswer } kind;
  std::string epoch;
  uint64_t at = 0;    // kRung: the first position; kAnswer: the head
  uint64_t from = 0;  // kAnswer
  std::vector<RoomLog::Entry> entries;  // kRung: one batch
};

// "a/7" is sender a's message numbered 7.
std::string Message(const std::string& name) {
  // The text before the slash is both the sender's token and the name in the message, so "a/7"
  // becomes "a 7 msg 0 a|hi". "junk/x" yields an x where the number belongs, which is how a test
  // makes a malformed line.
  size_t slash = name.find('/');
  return name.substr(0, slash) + " " + name.substr(slash + 1) + " msg 0 " +
         name.substr(0, slash) + "|hi";
}
RoomLog::Entry E(uint64_t at, const std::string& name) {
  return {at, Message(name)};
}
Event Connected() { return {Event::kConnected, "", 0, 0, {}}; }
Event Lost() { return {Event::kLost, "", 0, 0, {}}; }
Event Rung(uint64_t at, const std::string& name, std::string epoch = "e1") {
  return {Event::kRung, epoch, at, 0, {E(at, name)}};
}
// A batch of messages rung together from position `first` on.
Event Rungs(uint64_t first, const std::vector<std::string>& names) {
  Event e{Event::kRung, "e1", first, 0, {}};
  // The position 0 is a filler: Run() passes on only the messages of a ring, and their positions
  // follow from `first`.
  for (const std::string& n : names) e.entries.push_back(E(0, n));
  return e;
}
Event Answer(uint64_t head, uint64_t from, std::vector<RoomLog::Entry> entries,
             std::string epoch = "e1") {
  return {Event::kAnswer, epoch, head, from, entries};
}

std::string Show(const RoomLog::Read& r) {
  // A dash stands for an empty epoch, so the very first read shows as "read - 0+2".
  return "read " + (r.epoch.empty() ? std::string("-") : r.epoch) + " " +
         std::to_string(r.from) + "+" + std::to_string(r.count) + "\n";
}
std::string Show(const RoomLog::Step& step) {
  std::string s;
  // The text in `why` is left out, so these tests fix when entries count as missed but not how the
  // log words it.
  if (step.missed) s += "missed\n";
  for (const Envelope& e : step.fresh) {
    s += e.token + "/" + std::to_string(e.seq) + "\n";
  }
  if (step.read) s += Show(*step.read);
  return s;
}

std::string Run(RoomLog* log, const Event& e) {
  switch (e.kind) {
    case Event::kConnected:
      return Show(log->Connected());
    case Event::kLost:
      log->Lost();
      return "";
    case Event::kRung: {
      // The views point into the strings of `e`, which outlives the call to Rung().
      std::vector<std::string_view> batch;
      for (const RoomLog::Entry& entry : e.entries) {
        batch.push_back(entry.message);
      }
      return Show(log->Rung(e.epoch, e.at, batch));
    }
    case Event::kAnswer:
      return Show(log->Answer(e.epoch, e.at, e.from, e.entries));
  }
  return "";
}

struct Case {
  std::string what;
  std::vector<Event> before;
  Event event;
  std::string expected;
};

// Read back 2 entries after a reconnection, in reads of 2 more.
void Check(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets its own log, so no place or sender's number carries over from one to the
    // next.
    RoomLog log(2, 2);
    // What the earlier events bring is thrown away; a case checks its last event alone.
    for (const Event& e : c.before) Run(&log, e);
    EXPECT_EQ(Escape(Run(&log, c.event)), Escape(c.expected));
  }
}

// Connected for the first time to a log at position 5, b's last being 3.
std::vector<Event> Joined(std::vector<Event> more = {}) {
  // The answer delivers nothing but sets the state the cases build on: epoch e1, place 5, a's last
  // number 9 and b's 3. So a/10 and b/4 are the first new messages.
  std::vector<Event> events = {Connected(),
                               Answer(5, 4, {E(4, "a/9"), E(5, "b/3")})};
  events.insert(events.end(), more.begin(), more.end());
  return events;
}

// The first read has neither epoch nor place to start from, and its answer supplies both. In the
// last case position 6 was rung before an answer whose head is only 5. That ring was remembered,
// so a second read follows from 6, for 2 + 2 = 4 entries.
TEST(RoomLog, FirstConnection) {
  Check({
      {"the first read asks for the last entries",
       {},
       Connected(),
       "read - 0+2\n"},
      {"what came before us is not delivered",
       {Connected()},
       Answer(5, 4, {E(4, "a/9"), E(5, "b/3")}),
       ""},
      {"the next position is delivered when rung", Joined(), Rung(6, "a/10"),
       "a/10\n"},
      {"rings before the first answer wait for it",
       {Connected()},
       Rung(6, "a/10"),
       ""},
      {"and are read after it",
       {Connected(), Rung(6, "a/10")},
       Answer(5, 4, {E(4, "a/9"), E(5, "b/3")}),
       "read e1 6+4\n"},
  });
}

// A ring at 8 with our place at 5 leaves 6 and 7 unheard, so nothing is delivered and a read from
// 6 goes out. Delivering a/11 from 8 at once would make the a/10 still waiting at 6 look old, as
// its number is lower. A further ring during the read starts no second one. One answer has no
// entry at 7, and that gap inside it is not reported as missed.
TEST(RoomLog, Rings) {
  Check({
      {"in order", Joined({Rung(6, "a/10")}), Rung(7, "b/4"), "b/4\n"},
      {"a position rung twice counts once", Joined({Rung(6, "a/10")}),
       Rung(6, "a/10"), ""},
      {"a hole: the log is read from our place", Joined(), Rung(8, "a/10"),
       "read e1 6+4\n"},
      {"meanwhile rings wait", Joined({Rung(8, "a/10")}), Rung(9, "a/11"), ""},
      {"the read brings the hole and what follows, in order",
       Joined({Rung(8, "a/11"), Rung(9, "b/4")}),
       Answer(9, 6, {E(6, "a/10"), E(7, "b/4"), E(8, "a/11"), E(9, "b/5")}),
       "a/10\nb/4\na/11\nb/5\n"},
      {"a read that reaches the head ends", Joined({Rung(8, "a/11")}),
       Answer(8, 6, {E(6, "a/10"), E(8, "a/11")}), "a/10\na/11\n"},
      {"a message already delivered is not again, wherever it is",
       Joined({Rung(6, "a/10")}), Rung(7, "a/10"), ""},
      {"a ring of another epoch: read", Joined(), Rung(1, "a/10", "e2"),
       "read e1 6+4\n"},
  });
}

// A batch takes one position for each line: two lines from 6 take 6 and 7, so 8 comes next. Two
// lines rung at 9 during a read reach 10, so an answer with head 9 is followed by a read from 10.
// The malformed line still uses up position 7; otherwise the ring at 8 would look like a hole and
// cause a read.
TEST(RoomLog, RingsOfBatches) {
  Check({
      {"a batch at the next position: each line, in order", Joined(),
       Rungs(6, {"a/10", "a/11", "a/12"}), "a/10\na/11\na/12\n"},
      {"the next batch after its last position",
       Joined({Rungs(6, {"a/10", "a/11"})}), Rungs(8, {"b/4", "b/5"}),
       "b/4\nb/5\n"},
      {"a batch that begins after a hole: read from our place", Joined(),
       Rungs(7, {"a/10", "a/11"}), "read e1 6+4\n"},
      {"a batch rung while reading is read, up to its last position",
       Joined({Rung(8, "a/10"), Rungs(9, {"a/11", "a/12"})}),
       Answer(9, 6, {E(6, "b/4"), E(7, "b/5"), E(8, "a/10"), E(9, "a/11")}),
       "b/4\nb/5\na/10\na/11\nread e1 10+4\n"},
      {"a batch we hold in part: the rest of it",
       Joined({Rung(6, "a/10")}), Rungs(6, {"a/10", "b/4"}), "b/4\n"},
      {"lines of a batch sent again come once",
       Joined({Rungs(6, {"a/10", "a/11"})}), Rungs(8, {"a/11", "a/12"}),
       "a/12\n"},
      {"a malformed line among them is skipped, its position taken",
       Joined({Rungs(6, {"a/10", "junk/x"})}), Rung(8, "a/11"), "a/11\n"},
  });
}

// With our place at 6 the read begins at 6 - 2 + 1 = 5, and entries seen before are dropped by
// their senders' numbers. Users are told when the answer starts past our next position (80 after
// 5), when it is empty below a head of 90, or when the epoch changes. Those numbers outlive the
// epoch: a/5 in e2 is old, a being at 9. A new primary's head of 6 moves our place back from 7, so
// b/4 may be rung at 7 again.
TEST(RoomLog, BackAfterAnOutage) {
  Check({
      {"the log is read again from a little before our place",
       Joined({Rung(6, "a/10"), Lost()}), Connected(), "read e1 5+4\n"},
      {"what was missed comes once, in order",
       Joined({Rung(6, "a/10"), Lost(), Connected()}),
       Answer(8, 5, {E(5, "b/3"), E(6, "a/10"), E(7, "b/4"), E(8, "a/11")}),
       "b/4\na/11\n"},
      {"rings while away are not taken", Joined({Lost()}), Rung(6, "a/10"), ""},
      {"the window overrun: the users are told", Joined({Lost(), Connected()}),
       Answer(80, 4, {E(80, "a/40")}), "missed\na/40\n"},
      {"the whole window overrun", Joined({Lost(), Connected()}),
       Answer(90, 4, {}), "missed\n"},
      {"and the place is then the head",
       Joined({Lost(), Connected(), Answer(90, 4, {})}), Rung(91, "a/41"),
       "a/41\n"},
      {"Redis emptied: a new epoch, read from its start, the users told",
       Joined({Lost(), Connected()}),
       Answer(2, 1, {E(1, "b/4"), E(2, "a/5")}, "e2"), "missed\nb/4\n"},
      {"a new primary that lacks the last entries: what it has is placed "
       "again, ours sent again count once",
       Joined({Rung(6, "a/10"), Rung(7, "b/4"), Lost(), Connected()}),
       Answer(6, 6, {E(6, "a/10")}), ""},
      {"and lines sent again to it come once, new ones too",
       Joined({Rung(6, "a/10"), Rung(7, "b/4"), Lost(), Connected(),
               Answer(6, 6, {E(6, "a/10")})}),
       Rung(7, "b/4"), ""},
      {"new ones after them",
       Joined({Rung(6, "a/10"), Rung(7, "b/4"), Lost(), Connected(),
               Answer(6, 6, {E(6, "a/10")}), Rung(7, "b/4")}),
       Rung(8, "b/5"), "b/5\n"},
      {"a read short of the head asks for more", Joined({Lost(), Connected()}),
       Answer(20, 4, {E(4, "a/9"), E(5, "b/3"), E(6, "a/10"), E(7, "a/11")}),
       "a/10\na/11\nread e1 8+4\n"},
  });
}

TEST(RoomLog, Unordered) {
  RoomLog log(2, 2);
  log.Connected();
  // This read puts a's number at 9, and messages without a position are held against the same
  // record.
  log.Answer("e1", 1, 1, {E(1, "a/9")});
  EXPECT_FALSE(log.Unordered(Message("a/9")));
  // Accepting a/10 also records it, which is why the same message is refused on the next call.
  ASSERT_TRUE(log.Unordered(Message("a/10")));
  EXPECT_FALSE(log.Unordered(Message("a/10")));
  EXPECT_FALSE(log.Unordered("not an envelope"));
}

}  // namespace
