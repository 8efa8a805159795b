// One table of requests for both rooms: a room on one server, and a node
// of a shared room with its link up and no peers. The rules are one, so
// the bytes are the same; a shared room waits for Redis to grant a
// rename, and the rows where that shows say so.

#include "server/cluster/cluster_rest.h"

#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "server/cluster/cluster_node.h"
#include "server/cluster/cluster_scripts.h"
#include "server/rules/chat_room.h"
#include "server/rules/request.h"
#include "testsupport/escape.h"

namespace {

struct Step {
  enum Op { kJoin, kLeave, kLine } op;
  UserId id;
  std::string arg;  // the address for kJoin, the line for kLine
};

Step Join(UserId id, std::string address) { return {Step::kJoin, id, address}; }
Step Leave(UserId id) { return {Step::kLeave, id, ""}; }
Step Says(UserId id, std::string line) { return {Step::kLine, id, line}; }

// "2<text" per line sent, in order: recipient 2 gets "text".
std::string Show(const std::vector<Outgoing>& out) {
  std::string s;
  for (const Outgoing& o : out) {
    ForEachRecipient(o, [&](UserId id) {
      s += std::to_string(id) + "<" + *o.text;
    });
  }
  return s;
}

/// What the shared room says at once to a step.
enum class Shared {
  kAtOnce,          ///< the same as the lone room
  kWhenRedisGrants  ///< nothing, until Redis grants the name, or brings
                    ///< the line back through the room's log
};

struct Row {
  std::string what;
  std::vector<Step> before;  // after alice (1), bob (2), carol (3) joined
  Step step;
  std::string expected;  // what `step` sends, as Show() writes it
  Shared shared = Shared::kAtOnce;
};

/// What one step made a room say: at once, and once Redis answered
/// everything it was asked meanwhile (nothing, on a server alone).
struct Said {
  std::string at_once;
  std::string granted;
};

// The steps of a row, taken by either room.
class TestRoom {
 public:
  virtual ~TestRoom() = default;

  Said Run(const Step& step) {
    switch (step.op) {
      case Step::kJoin:
        return Join(step.id, step.arg);
      case Step::kLeave:
        return Leave(step.id);
      case Step::kLine:
        return Handle(step.id, ParseRequest(step.arg));
    }
    return {};
  }

 protected:
  virtual Said Join(UserId id, const std::string& address) = 0;
  virtual Said Leave(UserId id) = 0;
  virtual Said Handle(UserId id, const Request& request) = 0;
};

class LoneRoom : public TestRoom {
 protected:
  Said Join(UserId id, const std::string& address) override {
    std::vector<Outgoing> out;
    room_.Join(id, address, &out);
    return {Show(out), ""};
  }
  Said Leave(UserId id) override {
    std::vector<Outgoing> out;
    room_.Leave(id, &out);
    return {Show(out), ""};
  }
  Said Handle(UserId id, const Request& request) override {
    std::vector<Outgoing> out;
    room_.Handle(id, request, &out);
    return {Show(out), ""};
  }

 private:
  ChatRoom room_;
};

// A node whose Redis grants every claim and rename, and rings the log's
// channel with every line appended.
class NodeRoom : public TestRoom {
 public:
  NodeRoom() : node_(Options()) {
    ClusterActions started;
    node_.Start(now_, &started);
    node_.Up(now_, &started);
    Grant(started);
  }

 protected:
  Said Join(UserId id, const std::string& address) override {
    ClusterActions out;
    node_.Join(now_, id, address, &out);
    return Settle(out);
  }
  Said Leave(UserId id) override {
    ClusterActions out;
    node_.Leave(now_, id, &out);
    return Settle(out);
  }
  Said Handle(UserId id, const Request& request) override {
    ClusterActions out;
    node_.Handle(now_, id, request, &out);
    return Settle(out);
  }

 private:
  static ClusterNode::Options Options() {
    ClusterNode::Options o;
    o.room = "r";
    o.node = "n:1";
    o.incarnation = 1;
    o.random = [](uint64_t) { return 0; };
    return o;
  }

  Said Settle(ClusterActions& out) {
    node_.Flush(&out);  // the loop's round ends
    std::string at_once = Show(out.lines);
    return {at_once, Grant(out)};
  }

  // Answers yes to every command that waits for an answer, and to those
  // the answers bring; returns what the users were told meanwhile.
  std::string Grant(const ClusterActions& first) {
    RedisReply yes;
    yes.type = RedisReply::kInteger;
    yes.integer = 1;
    std::string said;
    std::vector<ClusterActions::Command> queue = first.commands;
    for (size_t i = 0; i < queue.size() && i < 100; ++i) {
      ClusterActions::Command c = queue[i];
      ClusterActions answered;
      const std::string* script = ClusterCommands::ScriptOf(c.words);
      if (script == &kAppendScript) {
        uint64_t first = head_ + 1;
        head_ += std::stoull(c.words[5]);
        node_.Message(now_, "chat:r:log",
                      "e " + std::to_string(first) + " " + c.words[7],
                      &answered);
      } else if (script == &kReadScript) {
        node_.Reply(now_, c.id, EmptyLog(), &answered);
      } else if (c.id != 0) {
        node_.Reply(now_, c.id, yes, &answered);
      }
      said += Show(answered.lines);
      queue.insert(queue.end(), answered.commands.begin(),
                   answered.commands.end());
    }
    return said;
  }

  // The log as Redis answers a read of it: nothing after its head.
  RedisReply EmptyLog() const {
    RedisReply r;
    r.type = RedisReply::kArray;
    r.elements.resize(4);
    r.elements[0].type = RedisReply::kString;
    r.elements[0].text = "e";
    r.elements[1].type = RedisReply::kInteger;
    r.elements[1].integer = static_cast<int64_t>(head_);
    r.elements[2].type = RedisReply::kInteger;
    r.elements[2].integer = static_cast<int64_t>(head_ + 1);
    r.elements[3].type = RedisReply::kArray;
    return r;
  }

  uint64_t head_ = 0;
  ClusterNode::Clock::time_point now_{};
  ClusterNode node_;
};

void Check(const std::vector<Row>& rows) {
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    LoneRoom lone;
    NodeRoom node;
    for (TestRoom* room :
         {static_cast<TestRoom*>(&lone), static_cast<TestRoom*>(&node)}) {
      for (const Step& s : {Join(1, "alice"), Join(2, "bob"), Join(3, "carol")})
        room->Run(s);
      for (const Step& s : row.before) room->Run(s);
    }
    Said alone = lone.Run(row.step);
    EXPECT_EQ(Escape(alone.at_once), Escape(row.expected)) << "alone";
    Said shared = node.Run(row.step);
    if (row.shared == Shared::kAtOnce) {
      EXPECT_EQ(Escape(shared.at_once), Escape(row.expected)) << "shared";
      EXPECT_EQ(Escape(shared.granted), "") << "shared, once granted";
    } else {
      EXPECT_EQ(Escape(shared.at_once), "") << "shared";
      EXPECT_EQ(Escape(shared.granted), Escape(row.expected))
          << "shared, once granted";
    }
  }
}

TEST(ClusterRest, SameLinesAsAServerAlone) {
  Check({
      {"a newcomer",
       {},
       Join(4, "127.0.0.1:5000"),
       "1<127.0.0.1:5000 joined\n2<127.0.0.1:5000 joined\n"
       "3<127.0.0.1:5000 joined\n4<127.0.0.1:5000 joined\n"},
      {"a newcomer whose name is in use",
       {Join(4, "127.0.0.1:5000")},
       Join(5, "127.0.0.1:5000"),
       "1<127.0.0.1:5000#2 joined\n2<127.0.0.1:5000#2 joined\n"
       "3<127.0.0.1:5000#2 joined\n4<127.0.0.1:5000#2 joined\n"
       "5<127.0.0.1:5000#2 joined\n"},
      {"a departure", {}, Leave(2), "1<bob left\n3<bob left\n"},
      {"a leaver's lines", {Leave(2)}, Says(2, "hello"), ""},
      {"an empty line", {}, Says(1, ""), ""},
      {"a public line",
       {},
       Says(1, "hello"),
       "2<alice: hello\n3<alice: hello\n",
       Shared::kWhenRedisGrants},
      {"who", {Leave(1)}, Says(2, "who"), "2<online users:\nbob\ncarol\n"},
      {"a private line", {}, Says(1, "to|Bob|a|b"), "2<alice (private): a|b\n"},
      {"a private line to nobody here",
       {},
       Says(1, "to|dave|hi"),
       "1<no such user: dave\n"},
      {"a private line to no name",
       {},
       Says(1, "to||hi"),
       "1<private message needs a user name\n"},
      {"a private line without a message",
       {},
       Says(1, "to|bob"),
       "1<usage: to|NAME|MESSAGE\n"},
      {"a rename to a refused name",
       {},
       Says(3, "rename|a b"),
       "3<name must not contain \"|\" or blanks: a b\n"},
      {"a rename to one's name",
       {},
       Says(1, "rename|alice"),
       "1<you are already alice\n"},
      {"a rename to a taken name",
       {},
       Says(1, "rename|BOB"),
       "1<name BOB is taken\n"},
      {"a rename to a free name",
       {},
       Says(1, "rename|dave"),
       "1<you are now dave\n2<alice is now dave\n3<alice is now dave\n",
       Shared::kWhenRedisGrants},
      {"a rename to one's name in another case",
       {},
       Says(2, "rename|Bob"),
       "2<you are now Bob\n1<bob is now Bob\n3<bob is now Bob\n",
       Shared::kWhenRedisGrants},
      {"the new name in public",
       {Says(1, "rename|dave")},
       Says(1, "hi"),
       "2<dave: hi\n3<dave: hi\n",
       Shared::kWhenRedisGrants},
      {"the new name in who",
       {Says(1, "rename|dave")},
       Says(2, "who"),
       "2<online users:\ndave\nbob\ncarol\n"},
      {"the old name is free",
       {Says(1, "rename|dave")},
       Says(2, "to|alice|hi"),
       "2<no such user: alice\n"},
  });
}

}  // namespace
