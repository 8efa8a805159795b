// The cluster rules without Redis: events and the clock in, lines and
// commands out, step by step.

#include "server/cluster/cluster_node.h"

#include <functional>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "server/cluster/cluster_scripts.h"
#include "testsupport/escape.h"

namespace {

using Clock = ClusterNode::Clock;
using Run =
    std::function<void(ClusterNode&, Clock::time_point, ClusterActions*)>;

constexpr char kMe[] = "n:1/0000000000000001";
constexpr char kAll[] = "chat:r:all";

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
// A message on the room's channel from `token`.
Step Hears(int at, std::string token, std::string kind, int version,
           std::string payload = "") {
  std::string message =
      token + " 1 " + kind + " " + std::to_string(version) + " " + payload;
  return {at, [message](ClusterNode& n, Clock::time_point t,
                        ClusterActions* a) { n.Message(t, kAll, message, a); }};
}
Step OwnHeartbeat(int at) { return Hears(at, kMe, "hb", 0); }
Step Answer(int at, uint64_t id, RedisReply reply) {
  return {at, [id, reply](ClusterNode& n, Clock::time_point t,
                          ClusterActions* a) { n.Reply(t, id, reply, a); }};
}
Step Join(int at, UserId id, std::string address) {
  return {at, [id, address](ClusterNode& n, Clock::time_point,
                            ClusterActions* a) { n.Join(id, address, a); }};
}
Step Leave(int at, UserId id) {
  return {at, [id](ClusterNode& n, Clock::time_point, ClusterActions* a) {
            n.Leave(id, a);
          }};
}
Step Says(int at, UserId id, std::string line) {
  return {at, [id, line](ClusterNode& n, Clock::time_point, ClusterActions* a) {
            n.Handle(id, ParseRequest(line), a);
          }};
}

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
RedisReply Ints(std::vector<int64_t> numbers) {
  RedisReply r;
  r.type = RedisReply::kArray;
  for (int64_t n : numbers) r.elements.push_back(Int(n));
  return r;
}

std::string Replace(std::string s, const std::string& from,
                    const std::string& to) {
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
  std::string s;
  for (const Outgoing& o : a.lines) s += std::to_string(o.to) + "<" + *o.text;
  for (const auto& c : a.commands) {
    s += "#" + std::to_string(c.id);
    size_t first = 0;
    if (c.words[0] == "EVAL") {
      const std::pair<const char*, const char*> scripts[] = {
          {kClaimScript, "claim"},     {kRenameScript, "rename"},
          {kReleaseScript, "release"}, {kRefreshScript, "refresh"},
          {kReapScript, "reap"},
      };
      for (auto [text, name] : scripts) {
        if (c.words[1] == text) s += std::string(" ") + name;
      }
      first = 5;  // EVAL, script, key count, prefix, our token
      if (c.words[1] == kReapScript) first = 4;
    }
    for (size_t i = first; i < c.words.size(); ++i) s += " " + c.words[i];
    s += "\n";
  }
  for (const std::string& l : a.log) s += "log: " + l + "\n";
  if (a.drop) s += "drop\n";
  if (a.connect) s += "connect\n";
  return Replace(s, kMe, "ME");
}

struct Case {
  std::string what;
  std::vector<Step> before;
  Step step;
  std::string expected;  // what `step` does, as Show() writes it
};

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
    Clock::time_point t0{};
    ClusterActions ignored;
    for (const Step& s : c.before) {
      s.run(node, t0 + std::chrono::milliseconds(s.at_ms), &ignored);
    }
    ClusterActions out;
    c.step.run(node, t0 + std::chrono::milliseconds(c.step.at_ms), &out);
    EXPECT_EQ(Escape(Show(out)), Escape(c.expected));
  }
}

// Connected, with peer "p/1" holding bob (its list at version 1) and a
// local user 1, alice, whose claim (command 2) went through.
std::vector<Step> Room(std::vector<Step> more = {}) {
  std::vector<Step> steps = {
      Start(0),
      Up(0),  // command 1: the refresh
      Join(0, 1, "127.0.0.1:5001"),
      Says(0, 1, "rename|alice"),  // command 3
      Answer(0, 2, Int(1)),
      Answer(0, 3, Int(1)),
      Hears(0, "p/1", "join", 1, "bob"),
  };
  steps.insert(steps.end(), more.begin(), more.end());
  return steps;
}

TEST(ClusterNode, ConnectionToRedis) {
  Check({
      {"the first attempt", {}, Start(0), "connect\n"},
      {"connected: refresh (claims names taken meanwhile), heartbeat",
       {Start(0), Join(0, 1, "127.0.0.1:5001"), Join(0, 2, "127.0.0.1:5002"),
        Leave(0, 2)},
       Up(10),
       "#1 refresh 9000 3 127.0.0.1:5001 127.0.0.1:5001\n"
       "#0 PUBLISH chat:r:all ME 1 hb 3 \n"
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
       "#2 refresh 9000 0\n"
       "#0 PUBLISH chat:r:all ME 2 hb 0 \n"
       "log: redis: connected again\n"},
  });
}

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
       Hears(0, "p/1", "left", 3, "bob"), "#4 HGETALL chat:r:names:p/1\n"},
      {"a heartbeat with a newer version: loaded too", Room(),
       Hears(0, "p/1", "hb", 4), "#4 HGETALL chat:r:names:p/1\n"},
      {"only the difference is announced", Room({Hears(0, "p/1", "hb", 4)}),
       Answer(0, 4, Strings({"bob", "1", "carol", "1", "|version", "4"})),
       "1<carol joined\n"},
      {"and the peer's list is then known",
       Room({Hears(0, "p/1", "hb", 4),
             Answer(0, 4, Strings({"carol", "1", "|version", "4"}))}),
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
       Answer(2700, 4, Strings({"bob", "1", "|version", "1"})),
       "1<bob joined\n"},
      {"peers are not judged while we hear nothing ourselves",
       Room({Tick(500), Tick(1000), Tick(1500), Tick(2000), Tick(2500)}),
       Tick(2501),
       "log: redis: our heartbeat did not come back within 2500 ms; serving "
       "local users only, reconnecting\n"
       "drop\n"},
      {"after our own outage every peer gets a fresh silence",
       Room({Down(1000), Tick(2000), Up(4000)}), OwnHeartbeat(4100), ""},
      {"a node restarted under the same address: its old users go at once",
       Room(), Hears(10, "p/2", "hb", 0),
       "1<bob left\n#0 reap p/1\n"
       "log: node p/1 gone (restarted); 1 users left\n"},
      {"a peer's echo of our own lines is ignored", Room(),
       Hears(0, kMe, "msg", 1, "alice|hi"), ""},
  });
}

TEST(ClusterNode, Names) {
  Check({
      {"a newcomer's address is claimed",
       {Start(0), Up(0)},
       Join(0, 1, "127.0.0.1:5001"),
       "1<127.0.0.1:5001 joined\n"
       "#2 claim 127.0.0.1:5001 127.0.0.1:5001 9000 1 chat:r:all ME 2 join 1 "
       "127.0.0.1:5001\n"},
      {"a newcomer whose address another node's user took",
       {Start(0), Up(0), Join(0, 1, "127.0.0.1:5001")},
       Answer(0, 2, Int(0)),
       "1<your name 127.0.0.1:5001 belongs to another user of the room now; "
       "you are named after your address instead\n"
       "1<you are now 127.0.0.1:5001#2\n"
       "#3 claim 127.0.0.1:5001#2 127.0.0.1:5001#2 9000 2 chat:r:all ME 3 "
       "ren 2 "
       "127.0.0.1:5001|127.0.0.1:5001#2\n"},
      {"a rename is claimed", Room(), Says(0, 1, "rename|al"),
       "#4 rename al al alice alice 9000 3 chat:r:all ME 4 ren 3 alice|al\n"},
      {"and done when Redis agrees",
       Room({Join(0, 2, "127.0.0.1:5002"), Says(0, 1, "rename|al")}),
       Answer(0, 5, Int(1)), "1<you are now al\n2<alice is now al\n"},
      {"or refused when another node was first",
       Room({Says(0, 1, "rename|al")}), Answer(0, 4, Int(0)),
       "1<name al is taken\n#0 PUBLISH chat:r:all ME 5 skip 3 \n"},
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
       "#4 rename al Al alice alice 9000 3 chat:r:all ME 4 ren 3 alice|Al\n"},
      {"one's own name in another case", Room(), Says(0, 1, "rename|ALICE"),
       "#4 rename alice ALICE alice alice 9000 3 chat:r:all ME 4 ren 3 "
       "alice|ALICE\n"},
      {"refused names as alone", Room(), Says(0, 1, "rename|a b"),
       "1<name must not contain \"|\" or blanks: a b\n"},
      {"one rename at a time", Room({Says(0, 1, "rename|al")}),
       Says(0, 1, "rename|ali"),
       "1<name not changed: your last rename is still under way\n"},
      {"a leaver's name is released", Room(), Leave(0, 1),
       "#0 release alice alice 3 chat:r:all ME 4 left 3 alice\n"},
      {"a name refreshed and found taken: renamed to the address",
       Room({OwnHeartbeat(2000), Tick(3000)}),  // command 4: the refresh
       Answer(3000, 4, Ints({0})),
       "1<your name alice belongs to another user of the room now; you are "
       "named after your address instead\n"
       "1<you are now 127.0.0.1:5001\n"
       "#5 claim 127.0.0.1:5001 127.0.0.1:5001 9000 3 chat:r:all ME 5 ren 3 "
       "alice|127.0.0.1:5001\n"},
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
const char kOomLog[] =
    "log: redis: a command was refused (OOM command not allowed when used "
    "memory > 'maxmemory'. script: x); names stay as they are here until "
    "Redis accepts changes again\n";

TEST(ClusterNode, RedisRefusingChanges) {
  Check({
      {"a rename refused: out of touch, Redis's words only in the log",
       Room({Says(0, 1, "rename|al")}), Answer(0, 4, Error(kOom)),
       "1<name not changed: this server is out of touch with the rest of the "
       "room; try again later\n"
       "#0 PUBLISH chat:r:all ME 5 skip 3 \n" +
           std::string(kOomLog)},
      {"the same kind of error is logged once",
       Room({Says(0, 1, "rename|al"), Answer(0, 4, Error(kOom)),
             OwnHeartbeat(2000), Tick(3000)}),
       Answer(3000, 5, Error(kOom)), ""},
      {"another kind is logged too",
       Room({Says(0, 1, "rename|al"), Answer(0, 4, Error(kOom))}),
       Answer(0, 0,
              Error("READONLY You can't write against a read only "
                    "replica.")),
       "log: redis: a command was refused (READONLY You can't write against a "
       "read only replica.); names stay as they are here until Redis accepts "
       "changes again\n"},
      {"a change accepted again is logged",
       Room({Says(0, 1, "rename|al"), Answer(0, 4, Error(kOom)),
             Says(0, 1, "rename|al")}),
       Answer(0, 5, Int(1)),
       "1<you are now al\nlog: redis: changes to names accepted again\n"},
      {"and the next error is logged again",
       Room({Says(0, 1, "rename|al"), Answer(0, 4, Error(kOom)),
             Says(0, 1, "rename|al"), Answer(0, 5, Int(1)),
             Says(0, 1, "rename|ali")}),
       Answer(0, 6, Error(kOom)),
       "1<name not changed: this server is out of touch with the rest of the "
       "room; try again later\n"
       "#0 PUBLISH chat:r:all ME 8 skip 5 \n" +
           std::string(kOomLog)},
      {"a refresh refused: the name is kept, and refreshed again",
       Room({OwnHeartbeat(2000), Tick(3000), Answer(3000, 4, Error(kOom)),
             OwnHeartbeat(4000), Tick(4500), OwnHeartbeat(5000)}),
       Tick(6000),
       "#0 PUBLISH chat:r:all ME 6 hb 2 \n#5 refresh 9000 2 alice alice\n"},
      {"and the user keeps it meanwhile",
       Room({OwnHeartbeat(2000), Tick(3000), Answer(3000, 4, Error(kOom))}),
       Says(3000, 1, "who"), "1<online users:\nalice\nbob\n"},
      {"a peer's list gone from Redis while its heartbeat comes: its users "
       "stay",
       Room({Hears(0, "p/1", "hb", 4)}), Answer(0, 4, Strings({})), ""},
      {"and are still listed",
       Room({Hears(0, "p/1", "hb", 4), Answer(0, 4, Strings({}))}),
       Says(0, 1, "who"), "1<online users:\nalice\nbob\n"},
      {"its list loaded again once it is back",
       Room({Hears(0, "p/1", "hb", 4), Answer(0, 4, Strings({})),
             Hears(500, "p/1", "hb", 5)}),
       Answer(500, 5, Strings({"carol", "carol", "|version", "5"})),
       "1<bob left\n1<carol joined\n"},
  });
}

TEST(ClusterNode, CutOff) {
  Check({
      {"no renames", Room({Down(0)}), Says(0, 1, "rename|al"),
       "1<name not changed: this server is out of touch with the rest of "
       "the room; try again later\n"},
      {"no private lines to other nodes", Room({Down(0)}),
       Says(0, 1, "to|bob|hi"),
       "1<not sent to bob: this server is out of touch with the rest of the "
       "room\n"},
      {"local public lines flow", Room({Down(0), Join(0, 2, "127.0.0.1:5002")}),
       Says(0, 1, "still here"), "2<alice: still here\n"},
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
       "#0 release alice alice 5 chat:r:all ME 4 left 5 alice\n"
       "#4 refresh 9000 5 127.0.0.1:5002 127.0.0.1:5002\n"
       "#0 PUBLISH chat:r:all ME 5 hb 5 \n"
       "log: redis: connected again\n"},
  });
}

}  // namespace
