// The protocol without sockets: who hears what for each event and line.

#include "server/rules/chat_room.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "server/rules/request.h"
#include "testsupport/child_process.h"

namespace {

using namespace std::string_literals;

// One event as plain data, so that the tables below can list events and replay them with Run().
// Lines are written without their newline.
struct Step {
  enum Op { kJoin, kLeave, kLine } op;
  UserId id;
  std::string arg;  // the name for kJoin, the line for kLine
};

Step Join(UserId id, std::string name) { return {Step::kJoin, id, name}; }
Step Leave(UserId id) { return {Step::kLeave, id, ""}; }
Step Says(UserId id, std::string line) { return {Step::kLine, id, line}; }

// A line goes through ParseRequest() first, so the tables test the parsing of requests together
// with the room's answer to them.
void Run(ChatRoom* room, const Step& step, std::vector<Outgoing>* out) {
  switch (step.op) {
    case Step::kJoin:
      room->Join(step.id, step.arg, out);
      break;
    case Step::kLeave:
      room->Leave(step.id, out);
      break;
    case Step::kLine:
      room->Handle(step.id, ParseRequest(step.arg), out);
      break;
  }
}

// "2<text" per line sent, in order: recipient 2 gets "text".
std::string Show(const std::vector<Outgoing>& out) {
  std::string s;
  for (const Outgoing& o : out) {
    // One Outgoing may be for several users; each recipient gets an entry of its own, in the order
    // ForEachRecipient() visits them. The expected strings depend on that order as well as on the
    // order of the lines.
    ForEachRecipient(o, [&](UserId id) {
      s += std::to_string(id) + "<" + *o.text;
    });
  }
  return s;
}

// One row of a table: the room is brought into a state by `before`, and then the output of `step`
// alone is judged.
struct Case {
  std::string what;
  std::vector<Step> before;  // after alice (1), bob (2), carol (3) joined
  Step step;
  std::string expected;  // what `step` sends, as Show() writes it
};

// Plays each case in a room of its own: alice, bob and carol join as 1, 2 and 3, the `before`
// steps run, and then the step under test. SCOPED_TRACE adds the case's description to a failure,
// as all the cases share one EXPECT_EQ.
void Check(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new room per case, so that names and departures do not carry over from one row to the
    // next.
    ChatRoom room;
    std::vector<Outgoing> ignored;
    for (const Step& s : {Join(1, "alice"), Join(2, "bob"), Join(3, "carol")})
      Run(&room, s, &ignored);
    for (const Step& s : c.before) Run(&room, s, &ignored);
    // Separate from `ignored`, so that what the joins and the `before` steps said is not compared.
    std::vector<Outgoing> out;
    Run(&room, c.step, &out);
    EXPECT_EQ(Escape(Show(out)), Escape(c.expected));
  }
}

// A newcomer is called by its address, and since rename refuses ":", a user cannot sit on such a
// name beforehand. Another arrival from the same address and port text gets "#2", the first number
// tried. Once a user has left, its id is dead: a second departure or a late line gives no output,
// and it is not among those who hear the next departure.
TEST(ChatRoom, ArrivalsAndDepartures) {
  Check({
      {"everybody hears a newcomer, the newcomer too",
       {},
       Join(4, "127.0.0.1:5000"),
       "1<127.0.0.1:5000 joined\n2<127.0.0.1:5000 joined\n"
       "3<127.0.0.1:5000 joined\n4<127.0.0.1:5000 joined\n"},
      {"a name in use gets a number",
       {Join(4, "127.0.0.1:5000")},
       Join(5, "127.0.0.1:5000"),
       "1<127.0.0.1:5000#2 joined\n2<127.0.0.1:5000#2 joined\n"
       "3<127.0.0.1:5000#2 joined\n4<127.0.0.1:5000#2 joined\n"
       "5<127.0.0.1:5000#2 joined\n"},
      {"nobody can take a newcomer's address name first",
       {},
       Says(1, "rename|127.0.0.1:5000"),
       "1<name must not contain \":\", which address names hold: "
       "127.0.0.1:5000\n"},
      {"the others hear who left", {}, Leave(2), "1<bob left\n3<bob left\n"},
      {"leaving twice says nothing more", {Leave(2)}, Leave(2), ""},
      {"a leaver's name is free again",
       {Leave(2)},
       Says(3, "rename|bob"),
       "3<you are now bob\n1<carol is now bob\n"},
      {"a leaver's lines are ignored", {Leave(2)}, Says(2, "hello"), ""},
      {"a leaver is not told of others",
       {Leave(2)},
       Leave(3),
       "1<carol left\n"},
  });
}

// The answer to who is a single text of several lines, so "2<" stands once before all of it. In
// the case with control bytes, the `s` suffix keeps the string whole, as a plain literal would end
// at its \0; the three bad bytes then become three U+FFFD, EF BF BD each, between "a" and "z".
TEST(ChatRoom, WhoAndPublicMessages) {
  Check({
      {"who goes to the asker alone, in order of arrival",
       {},
       Says(2, "who"),
       "2<online users:\nalice\nbob\ncarol\n"},
      {"who after a departure",
       {Leave(1)},
       Says(2, "who"),
       "2<online users:\nbob\ncarol\n"},
      {"a public message goes to the others",
       {},
       Says(1, "hello"),
       "2<alice: hello\n3<alice: hello\n"},
      {"anything not a request is public",
       {},
       Says(1, "who is there? to|x|y"),
       "2<alice: who is there? to|x|y\n3<alice: who is there? to|x|y\n"},
      {"requests are case-sensitive",
       {},
       Says(3, "WHO"),
       "1<carol: WHO\n2<carol: WHO\n"},
      {"Chinese text",
       {},
       Says(2, "你好世界"),
       "1<bob: 你好世界\n3<bob: 你好世界\n"},
      {"controls and invalid UTF-8 are replaced",
       {},
       Says(2, "a\0\x1b\xffz"s),
       "1<bob: a\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBDz\n"
       "3<bob: a\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBDz\n"},
      {"an empty line says nothing", {}, Says(1, ""), ""},
      {"alone in the room", {Leave(2), Leave(3)}, Says(1, "anyone?"), ""},
  });
}

// The name ends at the second bar and the rest is the message as it stands: "to|bob|a|b||c" sends
// "a|b||c" to bob. Errors go to the sender alone. An empty private message is delivered, unlike an
// empty public line, but without the second bar there is no message and the usage is shown. Names
// match across case and width, yet the texts show the sender's name as chosen.
TEST(ChatRoom, PrivateMessages) {
  Check({
      {"to a known user", {}, Says(1, "to|bob|hi"), "2<alice (private): hi\n"},
      {"split at the first two bars only",
       {},
       Says(1, "to|bob|a|b||c"),
       "2<alice (private): a|b||c\n"},
      {"an empty message", {}, Says(1, "to|carol|"), "3<alice (private): \n"},
      {"to oneself", {}, Says(2, "to|bob|note"), "2<bob (private): note\n"},
      {"to an unknown user",
       {},
       Says(1, "to|dave|hi"),
       "1<no such user: dave\n"},
      {"to a user who left",
       {Leave(2)},
       Says(1, "to|bob|hi"),
       "1<no such user: bob\n"},
      {"names are the same whatever their case",
       {},
       Says(1, "to|Bob|hi"),
       "2<alice (private): hi\n"},
      {"or width", {}, Says(1, "to|ｂｏｂ|hi"), "2<alice (private): hi\n"},
      {"to nobody",
       {},
       Says(1, "to||hi"),
       "1<private message needs a user name\n"},
      {"without a message part",
       {},
       Says(1, "to|bob"),
       "1<usage: to|NAME|MESSAGE\n"},
      {"to a new name",
       {Says(2, "rename|robert")},
       Says(1, "to|robert|hi"),
       "2<alice (private): hi\n"},
      {"not to the old name",
       {Says(2, "rename|robert")},
       Says(1, "to|bob|hi"),
       "1<no such user: bob\n"},
  });
}

// What follows the first bar is the name, further bars included, so "rename|a|b" asks for "a|b"
// and is refused. A refusal is told to the asker alone; a success is told to the asker first, then
// to the others. The name is checked raw: if control characters were replaced first, as in
// messages, the error could not name U+001B. A name that differs from one's own in case alone is
// not taken, since its holder is the asker. A renamed user keeps its place in who.
TEST(ChatRoom, Renames) {
  Check({
      {"to a free name",
       {},
       Says(1, "rename|dave"),
       "1<you are now dave\n2<alice is now dave\n3<alice is now dave\n"},
      {"to a taken name", {}, Says(1, "rename|bob"), "1<name bob is taken\n"},
      {"to an empty name",
       {},
       Says(1, "rename|"),
       "1<name must not be empty\n"},
      {"to the same name",
       {},
       Says(1, "rename|alice"),
       "1<you are already alice\n"},
      {"a name with a bar, which to| could never reach",
       {},
       Says(3, "rename|a|b"),
       "3<name must not contain \"|\" or blanks: a|b\n"},
      {"a name that is only a bar",
       {},
       Says(3, "rename||"),
       "3<name must not contain \"|\" or blanks: |\n"},
      {"a name with a space",
       {},
       Says(3, "rename|a b"),
       "3<name must not contain \"|\" or blanks: a b\n"},
      {"a name with a tab",
       {},
       Says(3, "rename|\tx"),
       "3<name must not contain \"|\" or blanks: \tx\n"},
      {"a name with an ideographic space",
       {},
       Says(3, "rename|张\u3000三"),
       "3<name must not contain \"|\" or blanks: 张\u3000三\n"},
      {"a name with a no-break space",
       {},
       Says(3, "rename|x\u00a0"),
       "3<name must not contain \"|\" or blanks: x\u00a0\n"},
      {"a name that differs from another's in case alone is taken",
       {},
       Says(1, "rename|Bob"),
       "1<name Bob is taken\n"},
      {"or in width", {}, Says(1, "rename|ｂｏｂ"), "1<name ｂｏｂ is taken\n"},
      {"one's own name in another case",
       {},
       Says(2, "rename|Bob"),
       "2<you are now Bob\n1<bob is now Bob\n3<bob is now Bob\n"},
      {"a name with a zero-width space, raw as sent",
       {},
       Says(3, "rename|bob\u200B"),
       "3<name must not contain invisible control or format characters: "
       "U+200B\n"},
      {"a control character is judged before any cleaning",
       {},
       Says(3, "rename|x\x1b[2J"),
       "3<name must not contain invisible control or format characters: "
       "U+001B\n"},
      {"a refused name leaves the old one",
       {Says(3, "rename|a b")},
       Says(3, "hi"),
       "1<carol: hi\n2<carol: hi\n"},
      {"Chinese names",
       {},
       Says(3, "rename|张三"),
       "3<you are now 张三\n1<carol is now 张三\n2<carol is now 张三\n"},
      {"the others see the new name",
       {Says(1, "rename|dave")},
       Says(1, "hi"),
       "2<dave: hi\n3<dave: hi\n"},
      {"who shows the new name",
       {Says(1, "rename|dave")},
       Says(2, "who"),
       "2<online users:\ndave\nbob\ncarol\n"},
      {"the old name is free again",
       {Says(1, "rename|dave")},
       Says(2, "rename|alice"),
       "2<you are now alice\n1<bob is now alice\n3<bob is now alice\n"},
      {"a bare rename is a public message",
       {},
       Says(1, "rename"),
       "2<alice: rename\n3<alice: rename\n"},
  });
}

// For the tests whose own Run() would hide the one above.
void Apply(ChatRoom* room, const Step& step, std::vector<Outgoing>* out) {
  // In a TEST body, Run would mean the member of that name in gtest's Test class; out here it
  // means the function above.
  Run(room, step, out);
}

// Above the presence limit: what each event says, and the summary. A
// table over one room, in order; each row names what the step sends.
TEST(ChatRoom, PresenceInABigRoom) {
  using std::chrono::seconds;
  // Unlike a Case, a row goes on from where the row before it left the room, so rows cannot be
  // moved or dropped alone. An empty `what` continues the row above.
  struct Row {
    std::string what;
    Step step;
    std::string expected;
    // Counted from `start`, not from the row before. Rows that set it give `{}` as their step,
    // which is not run.
    int tick = -1;  // seconds: a tick instead of the step
  };
  // Above 3 users, summed up 5 s on; addresses have no budget here.
  ChatRoom room({3, seconds(5), 0, seconds(1)});
  // Join(), Leave() and Handle() are passed no time, so the tick below tells the room that it is
  // `start`, and the 5 s of the summary can be counted with no real waiting.
  Room::Clock::time_point start{};
  std::vector<Outgoing> out;
  room.Tick(start, &out);
  // The user who comes or goes is counted when the size is held against the limit of 3. The fourth
  // arrival makes 4 and is gathered; user 5 leaves a room of 4 and is gathered too, while user 2
  // then leaves a room of 3 and is announced. The summary at 5 s covers users 4 and 5 joining and
  // user 1 leaving: 2 joined, 1 left, and 2, 3, 4 and 5 are here.
  const std::vector<Row> rows = {
      {"below the limit, each newcomer is announced", Join(1, "10.0.0.1:1"),
       "1<10.0.0.1:1 joined\n"},
      {"", Join(2, "10.0.0.2:1"), "1<10.0.0.2:1 joined\n2<10.0.0.2:1 joined\n"},
      {"the third of three", Join(3, "10.0.0.3:1"),
       "1<10.0.0.3:1 joined\n2<10.0.0.3:1 joined\n3<10.0.0.3:1 joined\n"},
      {"above it, the newcomer alone learns that it joined",
       Join(4, "10.0.0.4:1"), "4<10.0.0.4:1 joined\n"},
      {"", Join(5, "10.0.0.5:1"), "5<10.0.0.5:1 joined\n"},
      {"a departure is not announced either", Leave(1), ""},
      {"renames still are, one by one", Says(4, "rename|dave"),
       "4<you are now dave\n2<10.0.0.4:1 is now dave\n"
       "3<10.0.0.4:1 is now dave\n5<10.0.0.4:1 is now dave\n"},
      {"who stays complete", Says(2, "who"),
       "2<online users:\n10.0.0.2:1\n10.0.0.3:1\ndave\n10.0.0.5:1\n"},
      {"no summary before the interval is over", {}, "", 4},
      {"then one line to everybody",
       {},
       "2<2 joined and 1 left in the last 5 s; 4 here\n"
       "3<2 joined and 1 left in the last 5 s; 4 here\n"
       "4<2 joined and 1 left in the last 5 s; 4 here\n"
       "5<2 joined and 1 left in the last 5 s; 4 here\n",
       5},
      {"and nothing more while nothing happens", {}, "", 20},
      {"a departure from above the limit is gathered", Leave(5), ""},
      {"back at the limit, departures are heard again", Leave(2),
       "3<10.0.0.2:1 left\n4<10.0.0.2:1 left\n"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    // Drops the lines of the row before, and for the first row those of the opening tick.
    out.clear();
    if (r.tick >= 0) {
      room.Tick(start + seconds(r.tick), &out);
    } else {
      Apply(&room, r.step, &out);
    }
    EXPECT_EQ(Escape(Show(out)), Escape(r.expected));
  }
}

// The limit of 1000 users is far off, so it is the address's own budget of two announced arrivals
// that silences the rest. No tick comes between the joins, so the budget has no time to refill.
TEST(ChatRoom, OneAddressComingAndGoingIsSummedUp) {
  using std::chrono::seconds;
  // A small room; each address may have two arrivals announced.
  ChatRoom room({1000, seconds(5), 2, seconds(60)});
  Room::Clock::time_point start{};
  std::vector<Outgoing> out;
  room.Tick(start, &out);
  room.Join(1, "10.0.0.1:1", &out);
  // Ids 2 to 99 make 98 visits from one address under different ports. Two are announced, which
  // leaves the 96 arrivals and 96 departures of the summary below.
  for (UserId id = 2; id < 100; ++id) {
    room.Join(id, "10.9.9.9:" + std::to_string(id), &out);
    room.Leave(id, &out);
  }
  // `out` may also hold lines for the churner itself, so what user 1 hears is counted alone: 1 + 2
  // arrivals + 2 departures = 5.
  size_t heard = 0;
  for (const Outgoing& o : out) {
    ForEachRecipient(o, [&](UserId id) { heard += id == 1; });
  }
  // Its own arrival, then two arrivals and departures of the churner.
  EXPECT_EQ(heard, 5u);
  // Without this, the lines already counted would stand before the summary in Show().
  out.clear();
  room.Tick(start + seconds(5), &out);
  EXPECT_EQ(Escape(Show(out)),
            Escape("1<96 joined and 96 left in the last 5 s; 1 here\n"));
}

}  // namespace
