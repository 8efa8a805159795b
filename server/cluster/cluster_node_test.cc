// The cluster rules without Redis: events and the clock in, lines and
// commands out, step by step.

#include "server/cluster/cluster_node.h"

#include <functional>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "server/cluster/cluster_scripts.h"
#include "server/cluster/log_batch.h"
#include "testsupport/escape.h"

namespace {

using Clock = ClusterNode::Clock;
using Run =
    std::function<void(ClusterNode&, Clock::time_point, ClusterActions*)>;

// Must match what the constructor makes of TestOptions(): node "n:1", a slash, then incarnation 1
// as sixteen hex digits. If the two drift apart, the node takes messages under this token for a
// peer's, and Show() no longer turns its own token into ME.
constexpr char kMe[] = "n:1/0000000000000001";
// Message() branches on the channel: what comes on the log's is read as a ring, with an epoch and
// a first position before the batch, and anything else as a single envelope. The "r" in both names
// is the room set in TestOptions().
constexpr char kAll[] = "chat:r:all";
constexpr char kLog[] = "chat:r:log";

// `message` alone in a batch, as the log carries it.
std::string One(const std::string& message) {
  // Starts empty because AddToBatch() appends: the ring of two messages further down is made by
  // calling it twice on one string.
  std::string batch;
  AddToBatch(message, &batch);
  return batch;
}

// An event kept for later: the helpers below build it, and Check() runs it against a fresh node,
// handing in the time and the actions to fill. Whatever depends on the order of events, such as
// the log's next position, has to be worked out inside `run`, since a test's whole list of cases
// is built before the first of them runs.
struct Step {
  int at_ms;  // since the start
  Run run;
};

Step Start(int at) {
  return {at, [](ClusterNode& n, Clock::time_point t, ClusterActions* a) {
            n.Start(t, a);
          }};
}
Step Up(int at) {
  return {at, [](ClusterNode& n, Clock::time_point t, ClusterActions* a) {
            n.Up(t, a);
          }};
}
Step Down(int at) {
  return {at, [](ClusterNode& n, Clock::time_point t, ClusterActions* a) {
            n.Down(t, "connection lost", a);
          }};
}
// A failure that will not mend by itself: our credentials refused.
Step Refused(int at) {
  return {at, [](ClusterNode& n, Clock::time_point t, ClusterActions* a) {
            n.Down(t, "authentication refused", a, true);
          }};
}
Step Tick(int at) {
  return {at, [](ClusterNode& n, Clock::time_point t, ClusterActions* a) {
            n.Tick(t, a);
          }};
}
// The room's log as the test's Redis keeps it: the last position rung
// in it, which also numbers each message. Every case begins afresh.
uint64_t log_head = 0;

// A message from `token`: a heartbeat on the room's channel, anything
// else rung at the log's next position.
Step Hears(int at, std::string token, std::string kind, int version,
           std::string payload = "") {
  // Captures by copy, because the helper's arguments are gone by the time the step runs. A
  // heartbeat advances log_head too, although it is not in the log: after Room(), which leaves the
  // log at 1, a heartbeat takes 2 and the next entry is rung at 3, which the node sees as a hole.
  return {at, [=](ClusterNode& n, Clock::time_point t, ClusterActions* a) {
            // An envelope is the token, the sender's message number, the kind, the version of its
            // user list, and the payload: the first join from p/1 reads "p/1 1 join 1 bob". With
            // an empty payload the trailing space stays.
            std::string message = token + " " + std::to_string(++log_head) +
                                  " " + kind + " " + std::to_string(version) +
                                  " " + payload;
            // A heartbeat has to come outside the log, for that path alone tells LinkLiveness that
            // the channel works and looks for silent peers.
            if (kind == "hb") {
              n.Message(t, kAll, message, a);
            } else {
              n.Message(t, kLog,
                        "e " + std::to_string(log_head) + " " + One(message),
                        a);
            }
          }};
}
// Our own message `seq`, back from the log at its next position.
Step Back(int at, int seq, std::string kind, std::string payload) {
  // For an entry under our own token OnEntry() looks up the Outbox by `seq` and delivers the line
  // kept there, so `seq` must be the number the line went out with. The text the users hear is the
  // Outbox's, not this payload, and the version can stay 0.
  return {at, [=](ClusterNode& n, Clock::time_point t, ClusterActions* a) {
            n.Message(t, kLog,
                      "e " + std::to_string(++log_head) + " " +
                          One(std::string(kMe) + " " + std::to_string(seq) +
                              " " + kind + " 0 " + payload),
                      a);
          }};
}
// The one event at which silent peers are reaped: Tick() judges the link but not the peers. A case
// that expects a peer to go must therefore end in this step or contain it.
Step OwnHeartbeat(int at) { return Hears(at, kMe, "hb", 0); }
// `id` is the number Show() prints after "#". They count up from 1 through a node's whole life,
// across reconnections, and commands shown as "#0" or "#A" take none. A new awaited command early
// in a case shifts the ids of all later answers.
Step Answer(int at, uint64_t id, RedisReply reply) {
  return {at, [id, reply](ClusterNode& n, Clock::time_point t,
                          ClusterActions* a) { n.Reply(t, id, reply, a); }};
}
Step Join(int at, UserId id, std::string address) {
  return {at, [id, address](ClusterNode& n, Clock::time_point t,
                            ClusterActions* a) { n.Join(t, id, address, a); }};
}
Step Leave(int at, UserId id) {
  return {at, [id](ClusterNode& n, Clock::time_point t, ClusterActions* a) {
            n.Leave(t, id, a);
          }};
}
// `line` is parsed as a client's request: "rename|al", "to|bob|hi" and "who" are commands, while
// plain text such as "hello" is a public line.
Step Says(int at, UserId id, std::string line) {
  return {at,
          [id, line](ClusterNode& n, Clock::time_point t, ClusterActions* a) {
            n.Handle(t, id, ParseRequest(line), a);
          }};
}

// Answers a claim or a rename: 1 when Redis made the change, 0 when another node's user holds the
// name.
RedisReply Int(int64_t n) {
  RedisReply r;
  r.type = RedisReply::kInteger;
  r.integer = n;
  return r;
}
RedisReply Error(std::string text) {
  RedisReply r;
  r.type = RedisReply::kError;
  r.text = std::move(text);
  return r;
}
// Also stands for the answer to HGETALL, which lists fields and values in turn: {"bob", "1",
// "|version", "4"} is a list at version 4 with bob in it. An empty list has no version, so the
// node does not take it for a list without users.
RedisReply Strings(std::vector<std::string> words) {
  RedisReply r;
  r.type = RedisReply::kArray;
  for (std::string& w : words) {
    RedisReply e;
    e.type = RedisReply::kString;
    e.text = std::move(w);
    r.elements.push_back(std::move(e));
  }
  return r;
}
// The answer to a read of the log: its epoch, head, first position and
// entries ("POSITION MESSAGE").
RedisReply Log(uint64_t head, uint64_t from,
               std::vector<std::pair<uint64_t, std::string>> entries,
               std::string epoch = "e") {
  // Nested as Redis answers: epoch, head, first position, then a list of stream entries, each an
  // id and its field and value. Entry 2 becomes ["2-0", ["b", batch]], with the position as the
  // first half of the id.
  RedisReply r;
  r.type = RedisReply::kArray;
  // Takes the one string out of a temporary array; push_back() copies it before the array goes at
  // the end of the statement.
  r.elements.push_back(Strings({epoch}).elements[0]);
  r.elements.push_back(Int(static_cast<int64_t>(head)));
  r.elements.push_back(Int(static_cast<int64_t>(from)));
  RedisReply list;
  list.type = RedisReply::kArray;
  for (auto& [at, message] : entries) {
    RedisReply entry;
    entry.type = RedisReply::kArray;
    entry.elements.push_back(Strings({std::to_string(at) + "-0"}).elements[0]);
    entry.elements.push_back(Strings({"b", One(message)}));
    list.elements.push_back(std::move(entry));
  }
  r.elements.push_back(std::move(list));
  return r;
}
// Answers a refresh, with one number for each name sent, in the same order: {0} after a refresh of
// alice alone means that alice belongs to somebody else now.
RedisReply Ints(std::vector<int64_t> numbers) {
  RedisReply r;
  r.type = RedisReply::kArray;
  for (int64_t n : numbers) r.elements.push_back(Int(n));
  return r;
}

std::string Replace(std::string s, const std::string& from,
                    const std::string& to) {
  // The search goes on behind the text just put in, so a `to` that contains `from` is not replaced
  // again. `from` must not be empty: an empty string is found everywhere and the loop would not
  // end.
  for (size_t at = s.find(from); at != std::string::npos;
       at = s.find(from, at + to.size())) {
    s.replace(at, from.size(), to);
  }
  return s;
}

// One line per action: "2<text" for a user, "#id command args" for
// Redis (scripts by name, without their fixed arguments), "log: ...",
// "connect", "drop". Our token shows as ME.
std::string Show(const ClusterActions& a) {
  // The order is fixed by kind: lines, commands, log, drop, connect. An expected text thus shows
  // the order within a kind but not between kinds: a log line stands after the commands even when
  // the node wrote it first.
  std::string s;
  for (const Outgoing& o : a.lines) {
    // A line for several users is one action but is written once per recipient, so "hi" from bob
    // to users 1 and 2 shows twice. No newline is added, since the text brings its own.
    ForEachRecipient(o, [&](UserId id) {
      s += std::to_string(id) + "<" + *o.text;
    });
  }
  // The ids are told apart by range, with those of log batches above the other unawaited ones.
  // That is why kAppendIds is tested first below: the other way round, a batch would show as "#0".
  for (const auto& c : a.commands) {
    // Scripts loaded at each connection: shown once, by their count.
    if (c.words[0] == "SCRIPT") {
      // True for the first SCRIPT command of a run. The test against front() has to come first,
      // because the first command has none before it to look at.
      if (&c == &a.commands.front() || (&c - 1)->words[0] != "SCRIPT") {
        s += "scripts loaded\n";
      }
      continue;
    }
    // "#0": nothing waits for the answer.
    s += c.id >= ClusterCommands::kAppendIds      ? "#A"
         : c.id >= ClusterCommands::kUnawaitedIds ? "#0"
                                                  : "#" + std::to_string(c.id);
    // A plain command, such as PUBLISH or HGETALL, is shown from its first word; only a script
    // call has leading words to skip.
    size_t first = 0;
    const std::string* script = ClusterCommands::ScriptOf(c.words);
    if (script != nullptr) {
      const std::pair<const std::string*, const char*> scripts[] = {
          {&kClaimScript, "claim"},     {&kRenameScript, "rename"},
          {&kReleaseScript, "release"}, {&kRefreshScript, "refresh"},
          {&kReapScript, "reap"},       {&kAppendScript, "append"},
          {&kReadScript, "read"},
      };
      // Scripts are matched by the address of their text, not by its content, so a new script
      // shows its name only once its own constant is in the table above.
      for (const auto& [text, name] : scripts) {
        if (script == text) s += std::string(" ") + name;
      }
      // The reap and read scripts are not given our token after the prefix, so their own arguments
      // begin one word earlier. With 5 for them too, a read would lose its epoch and a reap the
      // peer it is about.
      first = 5;  // EVALSHA, digest, key count, prefix, our token
      if (script == &kReapScript || script == &kReadScript) first = 4;
    }
    for (size_t i = first; i < c.words.size(); ++i) {
      // A batch for the log: its messages, without their count and the
      // last one's number, which they show.
      size_t batch = c.words.size() - 3;
      // A script that writes to the log ends in count, last number, batch, history and epoch. A
      // claim has 14 words, so its batch is word 11, and words 9 and 10 are skipped here. For a
      // two-word HGETALL the subtraction above wraps round, which does no harm as `script` is null
      // then and `batch` goes unused.
      if (script != nullptr && script != &kReadScript &&
          script != &kRefreshScript && script != &kReapScript &&
          (i == batch - 2 || i == batch - 1)) {
        continue;
      }
      std::vector<std::string_view> messages;
      // A word that does not split into messages falls through and is shown as it is.
      if (script != nullptr && i == batch &&
          SplitBatch(c.words[i], &messages)) {
        for (size_t m = 0; m < messages.size(); ++m) {
          s += (m ? " + " : " ") + std::string(messages[m]);
        }
        continue;
      }
      // An empty word leaves two spaces in a row: the first read of a connection shows as "read  0
      // 1000" because no epoch is known yet.
      s += " " + c.words[i];
    }
    s += "\n";
  }
  for (const std::string& l : a.log) s += "log: " + l + "\n";
  if (a.drop) s += "drop\n";
  if (a.connect) s += "connect\n";
  return Replace(s, kMe, "ME");
}

// What `before` makes the node do is thrown away, so a case fails for its last step alone, and a
// mistake in its preparation shows up there too.
struct Case {
  std::string what;
  std::vector<Step> before;
  Step step;
  std::string expected;  // what `step` does, as Show() writes it
};

// Round numbers that the cases count on: names are refreshed every 3000 ms, a third of their time
// to live, and the delays between attempts are 100, 200, then 400 ms. The wait for lines and the
// log's length keep their defaults, seen as 10000 in the cases. Without a wall clock, lines carry
// no stamp.
ClusterNode::Options TestOptions() {
  ClusterNode::Options o;
  o.room = "r";
  o.node = "n:1";
  o.incarnation = 1;
  o.timing.heartbeat = ClusterTiming::ms(500);
  o.timing.silence = ClusterTiming::ms(2500);
  o.timing.name_ttl = ClusterTiming::ms(9000);
  o.timing.backoff_min = ClusterTiming::ms(100);
  o.timing.backoff_max = ClusterTiming::ms(400);
  o.random = [](uint64_t n) { return n - 1; };  // the longest wait
  return o;
}

void Check(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ClusterNode node(TestOptions());
    // The steps of the case before have moved it, and a fresh node would take a first ring beyond
    // position 1 for a hole.
    log_head = 0;
    Clock::time_point t0{};
    ClusterActions ignored;
    // Each step is a round of the server's loop, at whose end the
    // batch for the log goes.
    for (const Step& s : c.before) {
      s.run(node, t0 + std::chrono::milliseconds(s.at_ms), &ignored);
      // Flush() rather than EndRound(), which holds a batch back for up to a millisecond while an
      // earlier one is unanswered. This way a case need not answer its batches, and most steps can
      // share the time 0.
      node.Flush(&ignored);
    }
    ClusterActions out;
    c.step.run(node, t0 + std::chrono::milliseconds(c.step.at_ms), &out);
    // Into the same actions as the step, so the lines it left waiting appear after the commands it
    // sent directly.
    node.Flush(&out);
    EXPECT_EQ(Escape(Show(out)), Escape(c.expected));
  }
}

// Connected, with peer "p/1" holding bob (its list at version 1) and a
// local user 1, alice, whose claim (command 2) went through.
std::vector<Step> Room(std::vector<Step> more = {}) {
  // Leaves counters that later cases build on. Message numbers: heartbeat 1, join 2, rename 3.
  // List versions: join 1, rename 2. Commands: refresh 1, read 2, claim 3, rename 4. So the next
  // change is "#5 ... 3 ME 4", and the log stands at 1. The read must be answered before a peer is
  // heard: while the log is being read, a heartbeat with a newer version loads nothing.
  std::vector<Step> steps = {
      Start(0),
      Up(0),  // command 1: the refresh, 2: the log's read
      Answer(0, 2, Log(0, 1, {})),
      Join(0, 1, "127.0.0.1:5001"),
      Says(0, 1, "rename|alice"),  // command 4
      Answer(0, 3, Int(1)),
      Answer(0, 4, Int(1)),
      Hears(0, "p/1", "join", 1, "bob"),
  };
  steps.insert(steps.end(), more.begin(), more.end());
  return steps;
}

// Delays count from the failure: failing at 10 allows a retry at 110; failing again at 120 doubles
// the wait to 200, so 319 is too early; failing at 700 waits the capped 400, until 1100. Our last
// heartbeat came back at 501, so the link holds up to 3001 and is dropped at 3002. A user who came
// and went before the connection still counts in the version, 3, but leaves nothing to release.
TEST(ClusterNode, ConnectionToRedis) {
  Check({
      {"the first attempt", {}, Start(0), "connect\n"},
      {"connected: refresh (claims names taken meanwhile), heartbeat",
       {Start(0), Join(0, 1, "127.0.0.1:5001"), Join(0, 2, "127.0.0.1:5002"),
        Leave(0, 2)},
       Up(10),
       "scripts loaded\n#1 refresh 9000 3 127.0.0.1:5001 127.0.0.1:5001\n"
       "#0 PUBLISH chat:r:all ME 1 hb 3 \n"
       "#2 read  0 1000 ME#1\n"
       "log: redis: connected\n"},
      {"a failed attempt is logged, then retried after the backoff",
       {Start(0)},
       Down(10),
       "log: redis: connection lost; serving local users only, "
       "reconnecting\n"},
      {"not before the backoff", {Start(0), Down(10)}, Tick(109), ""},
      {"retried after it", {Start(0), Down(10)}, Tick(110), "connect\n"},
      {"refused credentials are logged at every attempt",
       {Start(0), Refused(10), Tick(110)},
       Refused(120),
       "log: redis: authentication refused; serving local users only, "
       "reconnecting\n"},
      {"each failure in a row is not logged again",
       {Start(0), Down(10), Tick(110)},
       Down(120),
       ""},
      {"the backoff doubles",
       {Start(0), Down(10), Tick(110), Down(120)},
       Tick(319),
       ""},
      {"and is capped",
       {Start(0), Down(0), Tick(100), Down(100), Tick(300), Down(300),
        Tick(700), Down(700)},
       Tick(1100),
       "connect\n"},
      {"with jitter: a random part of half the backoff",
       {Start(0), Down(0), Tick(100), Down(100), Tick(300), Down(300),
        Tick(700), Down(700)},
       Tick(1099),
       ""},
      {"an attempt without an answer gives up after the silence",
       {Start(0)},
       Tick(2501),
       "log: redis: no answer within 2500 ms; serving local users only, "
       "reconnecting\n"
       "drop\n"},
      {"heartbeats while connected",
       {Start(0), Up(0)},
       Tick(500),
       "#0 PUBLISH chat:r:all ME 2 hb 0 \n"},
      {"our heartbeat not back within the silence: Redis is unreachable",
       {Start(0), Up(0), Tick(500), OwnHeartbeat(501), Tick(1000), Tick(1500),
        Tick(2000), Tick(2500), Tick(3000)},
       Tick(3002),
       "log: redis: our heartbeat did not come back within 2500 ms; serving "
       "local users only, reconnecting\n"
       "drop\n"},
      {"back again after an outage",
       {Start(0), Up(0), Down(100), Tick(200)},
       Up(210),
       "scripts loaded\n#3 refresh 9000 0\n"
       "#0 PUBLISH chat:r:all ME 2 hb 0 \n"
       "#4 read  0 1000 ME#2\n"
       "log: redis: connected again\n"},
  });
}

// A peer's change counts when its version is one more than the last: with bob at version 1,
// version 2 is applied, a second 2 is ignored, and 3 loads the list. A peer heard at 2100 is kept
// at 4600 and gone at 4601. After Up at 4000 it counts as heard at 4400, with the 400 ms of
// back-off, so it is kept at 6900 and gone at 6901.
TEST(ClusterNode, PeersComingAndGoing) {
  Check({
      {"a peer's join is announced", Room(),
       Hears(0, "p/1", "join", 2, "carol"), "1<carol joined\n"},
      {"a peer's public line", Room(),
       Hears(0, "p/1", "msg", 1, "bob|hi there"), "1<bob: hi there\n"},
      {"a private line for a local user",
       Room(),
       {0,
        [](ClusterNode& n, Clock::time_point t, ClusterActions* a) {
          // Any channel but the log's takes the path of unordered messages, so the line is
          // delivered without a position in the log. The payload names the recipient, then the
          // sender, then the text.
          n.Message(t, "chat:r:node:n:1/0000000000000001",
                    "p/1 9 to 1 alice|bob|psst", a);
        }},
       "1<bob (private): psst\n"},
      {"a peer's rename", Room(), Hears(0, "p/1", "ren", 2, "bob|robert"),
       "1<bob is now robert\n"},
      {"a change skipped by the peer is not one missed",
       Room({Hears(0, "p/1", "skip", 2)}),
       Hears(0, "p/1", "ren", 3, "bob|robert"), "1<bob is now robert\n"},
      {"a change seen twice counts once",
       Room({Hears(0, "p/1", "left", 2, "bob")}),
       Hears(0, "p/1", "left", 2, "bob"), ""},
      {"a missed change: the peer's list is loaded", Room(),
       Hears(0, "p/1", "left", 3, "bob"), "#5 HGETALL chat:r:names:p/1\n"},
      {"a heartbeat with a newer version: loaded too", Room(),
       Hears(0, "p/1", "hb", 4), "#5 HGETALL chat:r:names:p/1\n"},
      {"only the difference is announced", Room({Hears(0, "p/1", "hb", 4)}),
       Answer(0, 5, Strings({"bob", "1", "carol", "1", "|version", "4"})),
       "1<carol joined\n"},
      {"and the peer's list is then known",
       Room({Hears(0, "p/1", "hb", 4),
             Answer(0, 5, Strings({"carol", "1", "|version", "4"}))}),
       Says(0, 1, "who"), "1<online users:\nalice\ncarol\n"},
      {"a peer silent too long, while our heartbeat comes back, is gone",
       Room({OwnHeartbeat(2000), Hears(2100, "p/1", "hb", 1)}),
       OwnHeartbeat(4601),
       "1<bob left\n#0 reap p/1\n"
       "log: node p/1 gone (no heartbeat for 2500 ms); 1 users left\n"},
      {"not before", Room({Hears(2100, "p/1", "hb", 1)}), OwnHeartbeat(4600),
       ""},
      {"its name is free here", Room({OwnHeartbeat(2601)}),
       Says(2601, 1, "to|bob|hi"), "1<no such user: bob\n"},
      {"gone once: heard again, it is a newcomer",
       Room({OwnHeartbeat(2601), Hears(2700, "p/1", "hb", 1)}),
       Answer(2700, 5, Strings({"bob", "1", "|version", "1"})),
       "1<bob joined\n"},
      {"peers are not judged while we hear nothing ourselves",
       Room({Tick(500), Tick(1000), Tick(1500), Tick(2000), Tick(2500)}),
       Tick(2501),
       "log: redis: our heartbeat did not come back within 2500 ms; serving "
       "local users only, reconnecting\n"
       "drop\n"},
      {"after our own outage every peer gets a fresh silence",
       Room({Down(1000), Tick(2000), Up(4000)}), OwnHeartbeat(4100), ""},
      {"and the time it may wait before it tries Redis again",
       Room({Down(1000), Tick(2000), Up(4000)}), OwnHeartbeat(6900), ""},
      {"what the log brings back meanwhile does not cut that short",
       Room({Down(1000), Tick(2000), Up(4000),
             Answer(4000, 6,
                    Log(2, 1, {{2, "p/1 8 msg 1 bob|before the outage"}}))}),
       OwnHeartbeat(6900), ""},
      {"a peer silent past that is gone",
       Room({Down(1000), Tick(2000), Up(4000)}), OwnHeartbeat(6901),
       "1<bob left\n#0 reap p/1\n"
       "log: node p/1 gone (no heartbeat for 2500 ms); 1 users left\n"},
      {"a node restarted under the same address: its old users go at once",
       Room(), Hears(10, "p/2", "hb", 0),
       "1<bob left\n#0 reap p/1\n"
       "log: node p/1 gone (restarted); 1 users left\n"},
      {"a peer's echo of our own lines is ignored", Room(),
       Hears(0, kMe, "msg", 1, "alice|hi"), ""},
  });
}

// A rename carries the new key and name, the old key and name, the time to live and the version.
// Its version is used up even when Redis says no, so a "skip" with the same number follows:
// without it peers would find a gap at the next change and load the whole list. The refresh at
// 3000 needs our heartbeat back at 2000, or that Tick() would drop the link instead.
TEST(ClusterNode, Names) {
  Check({
      {"a newcomer's address is claimed",
       {Start(0), Up(0)},
       Join(0, 1, "127.0.0.1:5001"),
       "1<127.0.0.1:5001 joined\n"
       "#3 claim 127.0.0.1:5001 127.0.0.1:5001 9000 1 ME 2 join 1 "
       "127.0.0.1:5001 10000 ME#1\n"},
      {"a newcomer whose address another node's user took",
       {Start(0), Up(0), Join(0, 1, "127.0.0.1:5001")},
       Answer(0, 3, Int(0)),
       "1<your name 127.0.0.1:5001 belongs to another user of the room now; "
       "you are named after your address instead\n"
       "1<you are now 127.0.0.1:5001#2\n"
       "#4 claim 127.0.0.1:5001#2 127.0.0.1:5001#2 9000 2 ME 3 ren 2 "
       "127.0.0.1:5001|127.0.0.1:5001#2 10000 ME#1\n"},
      {"a rename is claimed", Room(), Says(0, 1, "rename|al"),
       "#5 rename al al alice alice 9000 3 ME 4 ren 3 alice|al 10000 ME#1\n"},
      {"and done when Redis agrees",
       Room({Join(0, 2, "127.0.0.1:5002"), Says(0, 1, "rename|al")}),
       Answer(0, 6, Int(1)), "1<you are now al\n2<alice is now al\n"},
      {"or refused when another node was first",
       Room({Says(0, 1, "rename|al")}), Answer(0, 5, Int(0)),
       "1<name al is taken\n#A append ME 5 skip 3  10000 ME#1\n"},
      {"a name a peer's user holds is refused at once", Room(),
       Says(0, 1, "rename|bob"), "1<name bob is taken\n"},
      {"a peer's user's name in another case or width is taken", Room(),
       Says(0, 1, "rename|ＢＯＢ"), "1<name ＢＯＢ is taken\n"},
      {"a look-alike of a peer's user's name is taken", Room(),
       Says(0, 1, "rename|b\u043Eb"), "1<name b\u043Eb is taken\n"},
      {"and so is that name with a mark added", Room(),
       Says(0, 1, "rename|bob\u20DD"), "1<name bob\u20DD is taken\n"},
      {"a rename is claimed under the folded name", Room(),
       Says(0, 1, "rename|Al"),
       "#5 rename al Al alice alice 9000 3 ME 4 ren 3 alice|Al 10000 ME#1\n"},
      {"one's own name in another case, claimed under both its keys: its "
       "capital I passes for an l",
       Room(), Says(0, 1, "rename|ALICE"),
       "#5 rename alice|allce ALICE alice alice 9000 3 ME 4 ren 3 "
       "alice|ALICE 10000 ME#1\n"},
      {"refused names as alone", Room(), Says(0, 1, "rename|a b"),
       "1<name must not contain \"|\" or blanks: a b\n"},
      {"one rename at a time", Room({Says(0, 1, "rename|al")}),
       Says(0, 1, "rename|ali"),
       "1<name not changed: your last rename is still under way\n"},
      {"a leaver's name is released", Room(), Leave(0, 1),
       "#0 release alice alice 3 ME 4 left 3 alice 10000 ME#1\n"},
      {"a name refreshed and found taken: renamed to the address",
       Room({OwnHeartbeat(2000), Tick(3000)}),  // command 5: the refresh
       Answer(3000, 5, Ints({0})),
       "1<your name alice belongs to another user of the room now; you are "
       "named after your address instead\n"
       "1<you are now 127.0.0.1:5001\n"
       "#6 claim 127.0.0.1:5001 127.0.0.1:5001 9000 3 ME 5 ren 3 "
       "alice|127.0.0.1:5001 10000 ME#1\n"},
      {"a rename under way when Redis goes: the user is told",
       Room({Says(0, 1, "rename|al")}), Down(10),
       "1<name not changed: this server is out of touch with the rest of the "
       "room; try again later\n"
       "log: redis: connection lost; serving local users only, "
       "reconnecting\n"},
  });
}

// What Redis answers when it is out of memory, a read-only replica...
const char kOom[] =
    "OOM command not allowed when used memory > 'maxmemory'. script: x";
// Holds the whole error, while the node remembers only its first word, "OOM", to tell whether this
// kind was logged already. A READONLY error is another kind and gets a line of its own.
const char kOomLog[] =
    "log: redis: a command was refused (OOM command not allowed when used "
    "memory > 'maxmemory'. script: x); names stay as they are here until "
    "Redis accepts changes again\n";

// An error is logged before the node looks for the command it answers, so the READONLY case can
// use id 0, which nothing waits for. A good answer to a claim, rename or refresh ends the
// refusals; one to a load, a read or a batch does not, as it changes no names. A list that cannot
// be read still ends its loading, so the heartbeat with version 5 can ask for it again.
TEST(ClusterNode, RedisRefusingChanges) {
  Check({
      {"a rename refused: out of touch, Redis's words only in the log",
       Room({Says(0, 1, "rename|al")}), Answer(0, 5, Error(kOom)),
       "1<name not changed: this server is out of touch with the rest of the "
       "room; try again later\n"
       "#A append ME 5 skip 3  10000 ME#1\n" +
           std::string(kOomLog)},
      {"the same kind of error is logged once",
       Room({Says(0, 1, "rename|al"), Answer(0, 5, Error(kOom)),
             OwnHeartbeat(2000), Tick(3000)}),
       Answer(3000, 6, Error(kOom)), ""},
      {"another kind is logged too",
       Room({Says(0, 1, "rename|al"), Answer(0, 5, Error(kOom))}),
       Answer(0, 0,
              Error("READONLY You can't write against a read only "
                    "replica.")),
       "log: redis: a command was refused (READONLY You can't write against a "
       "read only replica.); names stay as they are here until Redis accepts "
       "changes again\n"},
      {"a change accepted again is logged",
       Room({Says(0, 1, "rename|al"), Answer(0, 5, Error(kOom)),
             Says(0, 1, "rename|al")}),
       Answer(0, 6, Int(1)),
       "1<you are now al\nlog: redis: changes to names accepted again\n"},
      {"and the next error is logged again",
       Room({Says(0, 1, "rename|al"), Answer(0, 5, Error(kOom)),
             Says(0, 1, "rename|al"), Answer(0, 6, Int(1)),
             Says(0, 1, "rename|ali")}),
       Answer(0, 7, Error(kOom)),
       "1<name not changed: this server is out of touch with the rest of the "
       "room; try again later\n"
       "#A append ME 8 skip 5  10000 ME#1\n" +
           std::string(kOomLog)},
      {"a refresh refused: the name is kept, and refreshed again",
       Room({OwnHeartbeat(2000), Tick(3000), Answer(3000, 5, Error(kOom)),
             OwnHeartbeat(4000), Tick(4500), OwnHeartbeat(5000)}),
       Tick(6000),
       "#0 PUBLISH chat:r:all ME 6 hb 2 \n#6 refresh 9000 2 alice alice\n"},
      {"and the user keeps it meanwhile",
       Room({OwnHeartbeat(2000), Tick(3000), Answer(3000, 5, Error(kOom))}),
       Says(3000, 1, "who"), "1<online users:\nalice\nbob\n"},
      {"a peer's list gone from Redis while its heartbeat comes: its users "
       "stay",
       Room({Hears(0, "p/1", "hb", 4)}), Answer(0, 5, Strings({})), ""},
      {"and are still listed",
       Room({Hears(0, "p/1", "hb", 4), Answer(0, 5, Strings({}))}),
       Says(0, 1, "who"), "1<online users:\nalice\nbob\n"},
      {"its list loaded again once it is back",
       Room({Hears(0, "p/1", "hb", 4), Answer(0, 5, Strings({})),
             Hears(500, "p/1", "hb", 5)}),
       Answer(500, 6, Strings({"carol", "carol", "|version", "5"})),
       "1<bob left\n1<carol joined\n"},
  });
}

// A line said at 0 is still held at 9999 and given up at 10000; the same Tick() then goes on to
// the reconnection, hence the "connect". Changes made while cut off count in the version: alice's
// leaving takes the list from 2 to 3, and her release, sent once back, takes 4. The read starts at
// 1 because going back a thousand entries from so early a place stops at the log's start.
TEST(ClusterNode, CutOff) {
  Check({
      {"no renames", Room({Down(0)}), Says(0, 1, "rename|al"),
       "1<name not changed: this server is out of touch with the rest of "
       "the room; try again later\n"},
      {"a private line to another node waits", Room({Down(0)}),
       Says(0, 1, "to|bob|hi"), ""},
      {"and its sender is told past the bound",
       Room({Down(0), Says(0, 1, "to|bob|hi")}), Tick(10000),
       "1<not sent to bob: this server is out of touch with the rest of the "
       "room\nconnect\n"},
      {"not before", Room({Down(0), Says(0, 1, "to|bob|hi")}), Tick(9999),
       "connect\n"},
      {"a public line past the bound",
       Room({Down(0), Says(0, 1, "still here")}), Tick(10000),
       "1<not sent to users on other servers: this server is out of touch "
       "with the rest of the room\nconnect\n"},
      {"back in time, lines go out in order, before what changed meanwhile",
       Room({Down(0), Says(0, 1, "one"), Says(0, 1, "to|bob|two"), Leave(0, 1),
             Tick(100)}),
       Up(100),
       "scripts loaded\n#A append ME 4 msg 3 alice|one + ME 5 to 3 bob|alice|two 10000 ME#2\n"
       "#0 release alice alice 4 ME 6 left 4 alice 10000 ME#2\n"
       "#5 refresh 9000 4\n"
       "#0 PUBLISH chat:r:all ME 7 hb 4 \n"
       "#6 read e 1 2000 ME#2\n"
       "log: redis: connected again\n"},
      {"public lines wait too, for the room's order",
       Room({Down(0), Join(0, 2, "127.0.0.1:5002")}), Says(0, 1, "still here"),
       ""},
      {"given up, they are heard here, and the sender told",
       Room({Down(0), Join(0, 2, "127.0.0.1:5002"), Says(0, 1, "still here")}),
       Tick(10000),
       "2<alice: still here\n"
       "1<not sent to users on other servers: this server is out of touch "
       "with the rest of the room\nconnect\n"},
      {"local private lines flow",
       Room({Down(0), Join(0, 2, "127.0.0.1:5002")}),
       Says(0, 2, "to|alice|psst"), "1<127.0.0.1:5002 (private): psst\n"},
      {"who still shows the others", Room({Down(0)}), Says(0, 1, "who"),
       "1<online users:\nalice\nbob\n"},
      {"messages from before the loss are not taken", Room({Down(0)}),
       Hears(0, "p/1", "msg", 1, "bob|late"), ""},
      {"back again: names joined meanwhile are claimed, leavers released",
       Room({Down(0), Join(0, 2, "127.0.0.1:5002"), Leave(0, 1), Tick(100)}),
       Up(100),
       "scripts loaded\n#0 release alice alice 5 ME 4 left 5 alice 10000 ME#2\n"
       "#5 refresh 9000 5 127.0.0.1:5002 127.0.0.1:5002\n"
       "#0 PUBLISH chat:r:all ME 5 hb 5 \n"
       "#6 read e 1 2000 ME#2\n"
       "log: redis: connected again\n"},
  });
}

// Rings the log's channel at `position` with `message`, in epoch "e".
Step Rings(int at, uint64_t position, std::string message) {
  // Leaves log_head alone, so a case can ring any position: after Room() the node expects 2, and
  // ringing 3 makes a hole.
  return {at, [=](ClusterNode& n, Clock::time_point t, ClusterActions* a) {
            n.Message(t, kLog,
                      "e " + std::to_string(position) + " " + One(message), a);
          }};
}

// Several steps in one round of the server's loop.
Step Together(std::vector<Step> steps) {
  // The round takes the time of the first step and ignores that of the others; the list must not
  // be empty. As Check() flushes after the whole, the lines said in it share a batch unless a
  // change to names comes between them.
  return {steps.front().at_ms,
          [=](ClusterNode& n, Clock::time_point t, ClusterActions* a) {
            for (const Step& s : steps) s.run(n, t, a);
          }};
}

// Room() with carol on this node, alice having said "hello".
std::vector<Step> Said(std::vector<Step> more = {}) {
  // Adds command 5, the claim for user 2, which stays unanswered, and messages 4 and 5. "hello" is
  // therefore number 5, the one that Back() must be given, and the next awaited command is 6. User
  // 2 is still named after its address.
  std::vector<Step> steps = {Join(0, 2, "127.0.0.1:5002"), Says(0, 1, "hello")};
  steps.insert(steps.end(), more.begin(), more.end());
  return Room(steps);
}

// After Room() the node has entry 1. A ring at 3 makes it read from 2, and nothing is delivered
// until the answer brings both entries in order. An answer that begins at 40 shows that 2 to 39
// are gone, and another epoch that the whole log was replaced; both times the users are told
// before the new line. Our own line is heard by the other users here, not by its sender, who knows
// it already.
TEST(ClusterNode, TheRoomsLog) {
  Check({
      {"a line of a user here goes to the log, not to the users here",
       Room({Join(0, 2, "127.0.0.1:5002")}), Says(0, 1, "hello"),
       "#A append ME 5 msg 3 alice|hello 10000 ME#1\n"},
      {"the lines of one round go to the log together",
       Room({Join(0, 2, "127.0.0.1:5002")}),
       Together({Says(0, 1, "one"), Says(0, 1, "to|bob|two"),
                 Says(0, 2, "three")}),
       "#A append ME 5 msg 3 alice|one + ME 6 to 3 bob|alice|two + ME 7 msg 3 "
       "127.0.0.1:5002|three 10000 ME#1\n"},
      {"a change to names goes after the lines said before it",
       Room({Join(0, 2, "127.0.0.1:5002")}),
       Together({Says(0, 1, "one"), Says(0, 2, "rename|carol")}),
       "#A append ME 5 msg 3 alice|one 10000 ME#1\n"
       "#6 rename carol carol 127.0.0.1:5002 127.0.0.1:5002 9000 4 ME 6 ren 4 "
       "127.0.0.1:5002|carol 10000 ME#1\n"},
      {"they hear a batch's lines as the log brings them back", Said(),
       {0,
        [](ClusterNode& n, Clock::time_point t, ClusterActions* a) {
          // The ring's position is that of the batch's first message, and the others count on from
          // it: ours is entry 2 and bob's entry 3. Alice hears only bob's.
          std::string batch;
          AddToBatch(std::string(kMe) + " 5 msg 3 alice|hello", &batch);
          AddToBatch("p/1 2 msg 1 bob|hi", &batch);
          n.Message(t, kLog, "e 2 " + batch, a);
        }},
       "2<alice: hello\n1<bob: hi\n2<bob: hi\n"},
      {"they hear it when the log brings it back, its sender not", Said(),
       Back(0, 5, "msg", "alice|hello"), "2<alice: hello\n"},
      {"once", Said({Back(0, 5, "msg", "alice|hello")}),
       Rings(0, 3, std::string(kMe) + " 5 msg 3 alice|hello"), ""},
      {"the link lost first: it waits", Said(), Down(10),
       "log: redis: connection lost; serving local users only, "
       "reconnecting\n"},
      {"and is sent again once back, with its number",
       Said({Down(10), Tick(110)}), Up(110),
       "scripts loaded\n#A append ME 5 msg 3 alice|hello 10000 ME#2\n"
       "#6 refresh 9000 3 alice alice 127.0.0.1:5002 127.0.0.1:5002\n"
       "#0 PUBLISH chat:r:all ME 6 hb 3 \n"
       "#7 read e 1 2000 ME#2\n"
       "log: redis: connected again\n"},
      {"the read brings it: heard here", Said({Down(10), Tick(110), Up(110)}),
       Answer(110, 7,
              Log(3, 1,
                  {{1, "p/1 2 join 1 bob"},
                   {3, std::string(kMe) + " 5 msg 3 alice|hello"}})),
       "2<alice: hello\n"},
      {"a hole in the log: it is read from our place", Room(),
       Rings(0, 3, "p/1 7 msg 1 bob|late"), "#5 read e 2 2000 ME#1\n"},
      {"the read brings what was missed, in order",
       Room({Rings(0, 3, "p/1 7 msg 1 bob|three")}),
       Answer(0, 5,
              Log(3, 2,
                  {{2, "p/1 6 msg 1 bob|two"}, {3, "p/1 7 msg 1 bob|three"}})),
       "1<bob: two\n1<bob: three\n"},
      {"back after an outage: the log read from a little before our place",
       Room({Down(10), Tick(110)}), Up(110),
       "scripts loaded\n#5 refresh 9000 2 alice alice\n#0 PUBLISH chat:r:all ME 4 hb 2 \n"
       "#6 read e 1 2000 ME#2\nlog: redis: connected again\n"},
      {"entries we had are not delivered again, the missed ones are",
       Room({Down(10), Tick(110), Up(110)}),
       Answer(
           110, 6,
           Log(2, 1, {{1, "p/1 1 join 1 bob"}, {2, "p/1 8 msg 1 bob|missed"}})),
       "1<bob: missed\n"},
      {"the window overrun: the users are told",
       Room({Down(10), Tick(110), Up(110)}),
       Answer(110, 6, Log(40, 1, {{40, "p/1 8 msg 1 bob|late"}})),
       "1<some lines were missed while this server was out of touch with the "
       "rest of the room\n1<bob: late\n"
       "log: cluster: lines of the room's log were lost to us (entries 2 to "
       "39 trimmed before we read them)\n"},
      {"Redis emptied: the users are told",
       Room({Down(10), Tick(110), Up(110)}),
       Answer(110, 6, Log(1, 1, {{1, "p/1 8 msg 1 bob|new"}}, "e2")),
       "1<some lines were missed while this server was out of touch with the "
       "rest of the room\n1<bob: new\n"
       "log: cluster: lines of the room's log were lost to us (a new log, e2, "
       "instead of e)\n"},
      {"a line Redis could not number comes on the room's channel",
       Room(),
       {0,
        [](ClusterNode& n, Clock::time_point t, ClusterActions* a) {
          // Not a heartbeat, so Message() hands it to the log as an unordered entry, and it is
          // delivered at once although it has no position.
          n.Message(t, kAll, "p/1 9 msg 1 bob|unnumbered", a);
        }},
       "1<bob: unnumbered\n"},
  });
}

// Public lines carry the sender's wall clock; a receiver reads the time
// each took against its own, a clock behind the sender's as 0.
TEST(ClusterNode, LinesCarryTheSendersClock) {
  struct Case {
    const char* what;
    std::string payload;
    std::vector<double> times;
  } cases[] = {
      {"a quarter of a second", "bob 1000250|hi", {0.25}},
      {"a clock behind the sender's", "bob 1000900|hi", {0.0}},
      {"unstamped", "bob|hi", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ClusterNode::Options o = TestOptions();
    // A clock that stands still makes the times exact: 1000500 less the stamp 1000250 is 250 ms,
    // or 0.25 s. The stamp 1000900 lies ahead and reads 0, where an unsigned subtraction would
    // give a huge number.
    o.wall_ms = [] { return uint64_t{1000500}; };
    ClusterNode node(o);
    log_head = 0;
    Clock::time_point t0{};
    ClusterActions ignored;
    for (const Step& s : Room()) {
      s.run(node, t0, &ignored);
      node.Flush(&ignored);
    }
    ClusterActions said;
    Says(0, 1, "hello").run(node, t0, &said);
    node.Flush(&said);
    // The line must be the only thing sent, as one batch; without it the search below would have
    // nothing to look in.
    ASSERT_EQ(said.commands.size(), 1u);
    // The stamp goes between the sender's name and the bar, as in the payloads above.
    EXPECT_NE(Show(said).find(" alice 1000500|hello"), std::string::npos)
        << Escape(Show(said));
    ClusterActions heard;
    Hears(0, "p/1", "msg", 1, c.payload).run(node, t0, &heard);
    // An unstamped line adds no time at all rather than a 0. Exact comparison of doubles is fine
    // here, since 0.25 and 0 have exact binary forms.
    EXPECT_EQ(heard.line_times, c.times);
    // The stamp is for the measurement alone: the users see the plain name.
    EXPECT_NE(Show(heard).find("1<bob: hi\n"), std::string::npos);
  }
}

}  // namespace

namespace {

// The lines said in a node's rounds, as the batches they went out in.
std::string Batches(const ClusterActions& out) {
  std::string s;
  for (const auto& c : out.commands) {
    // Claims, renames and releases carry a batch too, but at another place among their words; word
    // 7 holds it for the append script.
    if (ClusterCommands::ScriptOf(c.words) != &kAppendScript) continue;
    std::vector<std::string_view> messages;
    SplitBatch(c.words[7], &messages);
    s += "[";
    // Keeps what follows the last bar, "one" out of "alice|one", so the lines said in these rounds
    // must not contain a bar themselves.
    for (std::string_view m : messages) s += m.substr(m.rfind('|') + 1);
    s += "]";
  }
  return s;
}

// Goes through EndRound(), where the other cases flush. An answer lets waiting lines go at once,
// as "four" does 20 microseconds after the last batch. Without one they wait a full millisecond:
// the batch of 170 still holds "six" back at 1169, after 999, and no longer at 1170. Then two
// batches are unanswered, and "seven" goes when the second answer is in.
TEST(ClusterNode, LinesSaidWhileABatchIsUnderWayGoTogetherOnceItIsAnswered) {
  ClusterNode node(TestOptions());
  log_head = 0;
  Clock::time_point t0{};
  ClusterActions ignored;
  for (const Step& s : Room({Join(0, 2, "127.0.0.1:5002")})) {
    s.run(node, t0 + std::chrono::milliseconds(s.at_ms), &ignored);
    node.Flush(&ignored);
  }
  // Each round: when it ends, what alice says in it, whether Redis
  // answers the batch under way, and the batches sent at its end.
  const struct {
    // In microseconds, because the rule under test turns on a single millisecond and most rounds
    // fall within it.
    int at_us;
    const char* says;
    bool answered;
    std::string sent;
  } rounds[] = {
      {0, "one", false, "[one]"},  // alone: at once
      {50, "two", false, ""},      // it waits for the answer
      {100, "three", false, ""},
      {150, nullptr, true, "[twothree]"},
      {160, nullptr, true, ""},
      {170, "four", false, "[four]"},
      {200, "five", false, ""},
      {1169, "six", false, ""},
      {1170, nullptr, false, "[fivesix]"},  // the answer is late: not longer
      {1180, "seven", false, ""},           // two under way: the next waits
      {1200, nullptr, true, ""},            // for both answers
      {1210, nullptr, true, "[seven]"},
  };
  // The ids of the batches not answered yet, oldest first, 0 for a free place. Two places suffice,
  // since no round here sends a third batch while two are under way.
  uint64_t under_way[2] = {0, 0};
  for (const auto& r : rounds) {
    SCOPED_TRACE(r.at_us);
    const Clock::time_point now = t0 + std::chrono::microseconds(r.at_us);
    ClusterActions out;
    if (r.says) node.Handle(now, 1, ParseRequest(r.says), &out);
    if (r.answered && under_way[0] != 0) {
      // Has to come before EndRound(): the answer sends nothing itself, it only lets the end of
      // the same round send what waits. The second id then moves up to be answered next.
      node.Reply(now, under_way[0], Int(1), &out);
      under_way[0] = under_way[1];
      under_way[1] = 0;
    }
    node.EndRound(now, &out);
    EXPECT_EQ(Batches(out), r.sent);
    for (const auto& c : out.commands) {
      // Passes over commands that are not batches of lines; a batch's id goes into the first free
      // place, to be answered in a later round.
      if (c.id < ClusterCommands::kAppendIds) continue;
      (under_way[0] == 0 ? under_way[0] : under_way[1]) = c.id;
    }
  }
}

}  // namespace
