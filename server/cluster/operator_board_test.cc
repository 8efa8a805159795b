// The operators' board of a shared room: what it asks Redis, what it
// makes of the answers, and the questions between nodes on the ops
// channel, stepped by hand.

#include "server/cluster/operator_board.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "testsupport/escape.h"
#include "testsupport/redis_replies.h"

namespace {

using namespace std::chrono_literals;
using Clock = OperatorBoard::Clock;
using News = OperatorBoard::News;

constexpr char kMe[] = "10.0.0.1:8888/aa";

// A time in whole seconds since its clock's epoch, the unit the board's strings use: At(100) is
// written as "100" and read back from it.
OperatorReach::Time At(int64_t s) {
  return OperatorReach::Time(std::chrono::seconds(s));
}

// The words after the script of the one command in `out`.
std::string Words(const ClusterActions& out) {
  if (out.commands.size() != 1)
    return "commands: " + std::to_string(out.commands.size());
  const std::vector<std::string>& w = out.commands[0].words;
  std::string text;
  // An EVAL loses its first two words, the command and the script, so these tests hold whatever
  // the script says; a PUBLISH is kept whole. {"EVAL", script, "0", "chat:r:"} gives "0 chat:r:".
  for (size_t i = w[0] == "EVAL" ? 2 : 0; i < w.size(); ++i) {
    text += (text.empty() ? "" : " ") + w[i];
  }
  return text;
}

TEST(OperatorBoard, WritesEachBanAndMuteAsAKeyThatRedisExpires) {
  struct Case {
    const char* name;
    void (*write)(OperatorBoard&, ClusterActions*);
    std::string words;
  } cases[] = {
      {"a ban until lifted",
       [](OperatorBoard& b, ClusterActions* out) {
         // Without a length the last argument is 0; the ban for 90s has 90000 there, in
         // milliseconds.
         b.Ban({"192.0.2.0/24", At(100), std::nullopt, "spam"}, out);
       },
       "0 chat:r: ban 192.0.2.0/24 100 spam 0"},
      {"a ban for a while",
       [](OperatorBoard& b, ClusterActions* out) {
         // The empty reason is still sent as a word of its own, which keeps the length in last
         // place and shows as two blanks in a row.
         b.Ban({"2001:db8::/32", At(100), 90s, ""}, out);
       },
       "0 chat:r: ban 2001:db8::/32 100  90000"},
      {"a lift",
       [](OperatorBoard& b, ClusterActions* out) { b.Unban("192.0.2.7", out); },
       "0 chat:r: ban 192.0.2.7"},
      {"a mute",
       [](OperatorBoard& b, ClusterActions* out) {
         b.Mute({"bob", At(160), 60s}, out);
       },
       "0 chat:r: mute bob 160 60000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OperatorBoard board("r", kMe);
    ClusterActions out;
    c.write(board, &out);
    EXPECT_EQ(Words(out), c.words);
    ASSERT_EQ(out.commands.size(), 1u);
    EXPECT_TRUE(OperatorBoard::Owns(out.commands[0].id));
    // The log's batches answer to the node, not to the board.
    EXPECT_FALSE(OperatorBoard::Owns(ClusterCommands::kAppendIds));
    // Only a read brings News.
    News news;
    // The id of a write is not among the reads awaiting an answer, so its reply must leave the
    // News untouched.
    board.Reply(out.commands[0].id, RedisInteger(1), &news);
    EXPECT_FALSE(news.read);
  }
}

TEST(OperatorBoard, ReadsTheWholeBoardWhenItChanges) {
  OperatorBoard board("r", kMe);
  ClusterActions out;
  News news;
  board.Message("changed", &news, &out);
  ASSERT_EQ(Words(out), "0 chat:r:");
  // The reply is one flat array, four elements to an entry: kind, name, value and milliseconds
  // left, -1 for no end. The value splits at its first blank: "100 too loud" is time 100 and
  // reason "too loud", while "200 " has an empty reason.
  board.Reply(
      out.commands[0].id,
      RedisArray({RedisString("ban"),          RedisString("192.0.2.7"),
                  RedisString("100 too loud"), RedisInteger(-1),
                  RedisString("ban"),          RedisString("::1"),
                  RedisString("200 "),         RedisInteger(5500),
                  RedisString("ban"),          RedisString("198.51.100.1"),
                  RedisString("junk"),         RedisInteger(-1),
                  RedisString("mute"),         RedisString("bob"),
                  RedisString("300"),          RedisInteger(40000),
                  RedisString("mute"),         RedisString("eve"),
                  RedisString("300"),          RedisInteger(-1)}),
      &news);
  ASSERT_TRUE(news.read);
  // What no node wrote is left out: a value without its time, a mute
  // that would never end.
  EXPECT_EQ(news.bans, (std::vector<OperatorReach::SharedBan>{
                           {"192.0.2.7", At(100), std::nullopt, "too loud"},
                           {"::1", At(200), 5500ms, ""}}));
  EXPECT_EQ(
      news.mutes,
      (std::vector<OperatorReach::SharedMute>{{"bob", At(300), 40000ms}}));

  // Not of its shape: nothing read.
  for (const RedisReply& bad :
       {RedisInteger(3),
        RedisArray({RedisString("ban"), RedisString("x"), RedisString("1 y")}),
        RedisArray({RedisString("ban"), RedisString("x"), RedisInteger(1),
                    RedisInteger(1)})}) {
    // The three fail in turn for not being an array, for holding three elements where an entry
    // takes four, and for a number where the value's string belongs.
    News none;
    EXPECT_FALSE(OperatorBoard::ReadBoard(bad, &none));
  }
}

// Fills UserFacts by position: name, address, node, since, lines, queued bytes, held. None is zero
// or false, so a field lost between Tell and Message would show.
UserFacts Facts(std::string name, std::string node) {
  return {
      std::move(name), "10.0.0.9:4000", std::move(node), At(1000), 7, 12, true};
}

// One question goes the whole way: Ask publishes it, the other node's Message turns it into a
// Question, Tell publishes the answer and the asker's Message gathers it. Each board reads what
// the other wrote, so both ends must agree on the format.
TEST(OperatorBoard, AsksTheOtherNodesAndGathersTheirAnswers) {
  Clock::time_point t0{};
  OperatorBoard asker("r", kMe);
  OperatorBoard other("r", "10.0.0.2:8888/bb");
  ClusterActions out;
  asker.Ask(t0, 7, "b*", "", "", 2, &out);
  ASSERT_EQ(Words(out),
            "PUBLISH chat:r:ops ask " + std::string(kMe) + "#1 users b*");
  std::string ask = out.commands[0].words[2];

  // The other node hears the question; the asker ignores its own.
  News heard, own;
  ClusterActions none;
  other.Message(ask, &heard, &none);
  asker.Message(ask, &own, &none);
  EXPECT_TRUE(none.commands.empty());
  EXPECT_TRUE(own.questions.empty());
  ASSERT_EQ(heard.questions.size(), 1u);
  EXPECT_EQ(heard.questions[0],
            (OperatorReach::Question{std::string(kMe) + "#1", "b*", "", ""}));

  // Its answer, with a field that needs escaping, comes back whole.
  ClusterActions told;
  UserFacts tricky = Facts("bob", "10.0.0.2:8888");
  // Tabs part the fields of an answer, so a raw one would shift those after it; the backslash has
  // to survive the escaping as well.
  tricky.address = "a\tb\\c";
  other.Tell(heard.questions[0].ask, {tricky, Facts("bea", "10.0.0.2:8888")},
             &told);
  News news;
  asker.Message(told.commands[0].words[2], &news, &none);
  EXPECT_TRUE(news.gathered.empty());  // one of two answered
  // A "done" without lines still counts as an answer, so the second of two is in and the question
  // ends without a Tick.
  asker.Message("done " + std::string(kMe) + "#1", &news, &none);  // nobody
  ASSERT_EQ(news.gathered.size(), 1u);
  const OperatorReach::Gathered& g = news.gathered[0];
  EXPECT_EQ(g.handle, 7u);
  EXPECT_EQ(g.answers, 2u);
  EXPECT_EQ(g.missing, 0u);
  ASSERT_EQ(g.users.size(), 2u);
  EXPECT_EQ(g.users[0].address, "a\tb\\c");
  EXPECT_EQ(g.users[0].since, At(1000));
  EXPECT_EQ(g.users[0].lines, 7u);
  EXPECT_EQ(g.users[0].queued_bytes, 12u);
  EXPECT_TRUE(g.users[0].held);
  EXPECT_EQ(g.users[1].name, "bea");
  // Late answers are dropped.
  News late;
  // The question left the board when its second answer came, so this ASK now matches none.
  asker.Message(told.commands[0].words[2], &late, &none);
  EXPECT_TRUE(late.gathered.empty());
}

TEST(OperatorBoard, SaysReachTheOtherNodesCleaned) {
  OperatorBoard board("r", kMe), other("r", "10.0.0.2:8888/bb");
  ClusterActions out;
  board.Say("maintenance at 18:00", &out);
  EXPECT_EQ(Words(out), "PUBLISH chat:r:ops say " + std::string(kMe) +
                            " maintenance at 18:00");
  News news;
  ClusterActions none;
  other.Message(out.commands[0].words[2], &news, &none);
  // ESC and BEL each become U+FFFD, the bytes EF BF BD, and the printable rest stays. The literal
  // is split before "bell" because a hex escape takes every hex digit after it: "\x07be" would be
  // read as one character.
  other.Message(
      "say x/1 \x1b]52;c;AAAA\x07"
      "bell",
      &news, &none);
  EXPECT_EQ(news.says,
            (std::vector<std::string>{"maintenance at 18:00",
                                      "\xEF\xBF\xBD]52;c;AAAA\xEF\xBF\xBD"
                                      "bell"}));
}

TEST(OperatorBoard, AQuestionEndsAtItsDeadline) {
  Clock::time_point t0{};
  OperatorBoard board("r", kMe);
  ClusterActions out;
  board.Ask(t0, 1, "", "bob", "be nice", 1, &out);
  EXPECT_EQ(Words(out), "PUBLISH chat:r:ops ask " + std::string(kMe) +
                            "#1 kick bob be nice");
  board.Ask(t0 + 100ms, 2, "", "", "", 0, &out);  // nobody to ask
  EXPECT_EQ(board.NextTick(), t0 + OperatorBoard::kWait);
  News news;
  // The second question expects no answers, so it ends at this first Tick without waiting out
  // kWait; the first stays open until t0 + 500ms.
  board.Tick(t0 + 100ms, &news);
  ASSERT_EQ(news.gathered.size(), 1u);
  EXPECT_EQ(news.gathered[0].handle, 2u);
  // The bound is inclusive: a Tick at the deadline itself ends the question. The News is the same
  // object, so this result is added behind the earlier one.
  board.Tick(t0 + OperatorBoard::kWait, &news);
  ASSERT_EQ(news.gathered.size(), 2u);
  EXPECT_EQ(news.gathered[1].handle, 1u);
  EXPECT_EQ(news.gathered[1].answers, 0u);
  EXPECT_EQ(news.gathered[1].missing, 1u);
  EXPECT_EQ(board.NextTick(), std::nullopt);
}

TEST(OperatorBoard, IgnoresWhatItCannotRead) {
  OperatorBoard board("r", kMe);
  // Among these are messages short of a word, unknown verbs, "changed" with more behind it, an
  // answer to a question never asked, and our own "say" come back to us.
  for (const char* text :
       {"", "ask", "ask x", "ask x#1 dance", "ask x#1 kick", "done",
        "done unknown#1\nbob", "changed please", "hb 1", "say", "say onlytoken",
        "say 10.0.0.1:8888/aa our own"}) {
    SCOPED_TRACE(Escape(text));
    News news;
    ClusterActions out;
    board.Message(text, &news, &out);
    EXPECT_TRUE(news.questions.empty());
    EXPECT_TRUE(news.gathered.empty());
    EXPECT_TRUE(news.says.empty());
    EXPECT_TRUE(out.commands.empty());
  }
  // A kick needs a name; its reason may be empty.
  News news;
  ClusterActions out;
  board.Message("ask x#1 kick bob", &news, &out);
  ASSERT_EQ(news.questions.size(), 1u);
  EXPECT_EQ(news.questions[0].kick, "bob");
  EXPECT_EQ(news.questions[0].reason, "");
}

}  // namespace
