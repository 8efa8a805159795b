// How a node batches its lines for the room's log, and reads the log's
// batches back from a ring or a read.

#include "server/cluster/cluster_commands.h"

#include <optional>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "server/cluster/cluster_scripts.h"
#include "server/cluster/log_batch.h"

namespace {

// Encodes with the same AddToBatch() that Append() uses, so the expectations below do not depend
// on how a batch is laid out.
std::string Batch(const std::vector<std::string>& messages) {
  std::string batch;
  for (const std::string& m : messages) AddToBatch(m, &batch);
  return batch;
}

RedisReply Text(std::string text, RedisReply::Type type = RedisReply::kString) {
  RedisReply r;
  r.type = type;
  r.text = std::move(text);
  return r;
}
RedisReply Int(int64_t n) {
  RedisReply r;
  r.type = RedisReply::kInteger;
  r.integer = n;
  return r;
}
RedisReply Array(std::vector<RedisReply> elements) {
  RedisReply r;
  r.type = RedisReply::kArray;
  r.elements = std::move(elements);
  return r;
}
// A read's answer: log "e", head 9, from `from`, one entry `id` holding
// `batch`.
RedisReply ReadAnswer(uint64_t from, const std::string& id,
                      const std::string& batch) {
  return Array({Text("e"), Int(9), Int(static_cast<int64_t>(from)),
                Array({Array({Text(id), Array({Text("b"), Text(batch)})})})});
}

TEST(ClusterCommands, ReadsBatchesOfTheLog) {
  // Three messages under id "5-0" take positions 3 to 5, and reading from 4 leaves two of them.
  // Under "2-0" the first would have to stand before position 1, so the answer is refused.
  const std::string three = Batch({"a 1 msg 0 x", "a 2 msg 0 y", "b 1 msg 0 z"});
  const struct {
    const char* what;
    RedisReply reply;
    bool ok;
    std::string entries;  // "POSITION:MESSAGE;" each
  } cases[] = {
      {"an entry's id is the position of its last message",
       ReadAnswer(1, "5-0", three), true,
       "3:a 1 msg 0 x;4:a 2 msg 0 y;5:b 1 msg 0 z;"},
      {"messages before the first position asked for are left out",
       ReadAnswer(4, "5-0", three), true, "4:a 2 msg 0 y;5:b 1 msg 0 z;"},
      {"more messages than positions", ReadAnswer(1, "2-0", three), false, ""},
      {"a malformed batch", ReadAnswer(1, "5-0", "7 abc"), false, ""},
      {"an id that is no position", ReadAnswer(1, "x-0", three), false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string epoch;
    uint64_t head = 0, from = 0;
    std::vector<RoomLog::Entry> entries;
    ASSERT_EQ(ClusterCommands::ReadLogAnswer(c.reply, &epoch, &head, &from,
                                             &entries),
              c.ok);
    // After a refusal the outputs may be partly filled, so they are not compared.
    if (!c.ok) continue;
    std::string got;
    for (const RoomLog::Entry& e : entries) {
      got += std::to_string(e.at) + ":" + e.message + ";";
    }
    EXPECT_EQ(got, c.entries);
  }
}

TEST(ClusterCommands, ReadsRingsOfBatches) {
  const std::string two = Batch({"a 1 msg 0 x", "a 2 msg 0 y"});
  const struct {
    std::string ring;
    bool ok;
    uint64_t first;
    size_t count;
  } cases[] = {
      {"e1 7 " + two, true, 7, 2},
      {"e1 0 " + two, false, 0, 0},   // positions start at 1
      {"e1 7 ", false, 0, 0},         // no message
      {"e1 7 9 a", false, 0, 0},      // malformed
      {"e1 x " + two, false, 0, 0},
      {"e1 7", false, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ring);
    // The epoch and the messages are views into c.ring, which outlives them here; a temporary
    // string would leave them dangling.
    std::string_view epoch;
    uint64_t first = 0;
    std::vector<std::string_view> messages;
    ASSERT_EQ(ClusterCommands::ReadRing(c.ring, &epoch, &first, &messages),
              c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(epoch, "e1");
    EXPECT_EQ(first, c.first);
    EXPECT_EQ(messages.size(), c.count);
  }
}

// The appends queued, counted by the batches they went out in.
std::vector<size_t> Batches(const ClusterActions& out) {
  std::vector<size_t> sizes;
  for (const auto& c : out.commands) {
    if (ClusterCommands::ScriptOf(c.words) == &kAppendScript) {
      // Word 5 is the batch's count: EVALSHA, digest, "0", prefix and token come before it. Word
      // 6, checked further down, is the number of the last message.
      sizes.push_back(std::stoul(c.words[5]));
    }
  }
  return sizes;
}

TEST(ClusterCommands, BatchesAreBoundedAndGoBeforeOtherCommands) {
  ClusterCommands commands("r", "me", ClusterTiming::ms(9000), 100);
  ClusterActions out;
  commands.Flush(&out);
  EXPECT_TRUE(out.commands.empty()) << "nothing to send";

  // The 256th Append() sends the batch by itself. The other 44 lines wait for the explicit
  // Flush(), which makes 300 in two commands.
  for (int i = 1; i <= 300; ++i) {
    commands.Append("me " + std::to_string(i) + " msg 0 a|x", &out);
  }
  EXPECT_EQ(Batches(out), (std::vector<size_t>{256})) << "full at 256 lines";
  commands.Flush(&out);
  EXPECT_EQ(Batches(out), (std::vector<size_t>{256, 44}));
  EXPECT_EQ(out.commands.back().words[6], "300") << "the last one's number";

  ClusterActions big;
  // Each message is a little over 30000 bytes: two come to about 60000 and wait, the third passes
  // 65536 and sends all three without a Flush().
  for (int i = 1; i <= 3; ++i) {
    commands.Append("me " + std::to_string(i) + " msg 0 a|" +
                        std::string(30000, 'x'),
                    &big);
  }
  EXPECT_EQ(Batches(big), (std::vector<size_t>{3})) << "full at 64 KiB";

  ClusterActions ordered;
  // This line only waits in the batch; it is Publish() that pushes it out, ahead of its own
  // command. A heartbeat overtaking the line would show as PUBLISH in first place.
  commands.Append("me 1 msg 0 a|x", &ordered);
  commands.Publish("me 2 hb 0 ", &ordered);
  ASSERT_EQ(ordered.commands.size(), 2u);
  EXPECT_EQ(ClusterCommands::ScriptOf(ordered.commands[0].words),
            &kAppendScript);
  EXPECT_EQ(ordered.commands[1].words[0], "PUBLISH");

  ClusterActions lost;
  commands.Append("me 3 msg 0 a|x", &lost);
  // Abandon() resets the count along with the text, so the Flush() after it finds nothing to send.
  commands.Abandon();
  commands.Flush(&lost);
  EXPECT_TRUE(lost.commands.empty()) << "a lost link's batch is dropped";
}

}  // namespace

// Redis that lost its scripts (restarted, failed over, its cache
// flushed) answers NOSCRIPT to a call by digest: the call goes again
// with the script's text, awaited as before, ahead of the lines that
// wait for the next batch.
TEST(ClusterCommands, ACallRedisLacksTheScriptOfGoesAgainWhole) {
  const RedisReply noscript =
      Text("NOSCRIPT No matching script. Please use EVAL.", RedisReply::kError);
  const RedisReply oom =
      Text("OOM command not allowed when used memory > 'maxmemory'.",
           RedisReply::kError);
  using Kind = ClusterCommands::Pending::Kind;
  struct Case {
    const char* what;
    // A plain function pointer is enough, as the lambdas below capture nothing.
    void (*send)(ClusterCommands*, ClusterActions*);
    const std::string* script;
    std::optional<Kind> awaited;  // what the answer is for; none: nothing
    const RedisReply* reply;
    bool again;
  };
  // Flushes by itself, since one appended line is far from filling a batch and would queue no
  // command.
  auto append = [](ClusterCommands* c, ClusterActions* out) {
    c->Append("me 1 msg 0 a|x", out);
    c->Flush(out);
  };
  auto read = [](ClusterCommands* c, ClusterActions* out) {
    c->Read("e", 5, 10, out);
  };
  auto reap = [](ClusterCommands* c, ClusterActions* out) {
    c->Reap("gone/1", out);
  };
  auto publish = [](ClusterCommands* c, ClusterActions* out) {
    c->Publish("me 2 hb 0 ", out);
  };
  // Retried() needs both a call it has kept and an error that starts with NOSCRIPT. The OOM case
  // fails the second condition; the publish case fails the first, because a plain command has no
  // entry in calls_.
  const Case cases[] = {
      {"a batch", append, &kAppendScript, Kind::kAppend, &noscript, true},
      {"a read", read, &kReadScript, Kind::kRead, &noscript, true},
      {"a call nothing waits for", reap, &kReapScript, std::nullopt, &noscript,
       true},
      {"another error", append, &kAppendScript, Kind::kAppend, &oom, false},
      {"not a script", publish, nullptr, std::nullopt, &noscript, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new object for each case, so that no waiting line or unanswered id carries over from the
    // one before.
    ClusterCommands commands("r", "me", ClusterTiming::ms(9000), 100);
    ClusterActions sent;
    c.send(&commands, &sent);
    ASSERT_EQ(sent.commands.size(), 1u);
    const ClusterActions::Command first = sent.commands[0];
    EXPECT_EQ(ClusterCommands::ScriptOf(first.words), c.script);
    if (c.script != nullptr) {
      EXPECT_EQ(first.words[0], "EVALSHA");
    }

    // A line said meanwhile waits for the next batch.
    commands.Append("me 3 msg 0 a|y", &sent);
    ClusterActions out;
    ASSERT_EQ(commands.Retried(first.id, *c.reply, &out), c.again);
    if (!c.again) {
      EXPECT_TRUE(out.commands.empty());
      continue;
    }
    ASSERT_EQ(out.commands.size(), 1u) << "the waiting batch stays behind";
    const ClusterActions::Command& again = out.commands[0];
    // Only the first two words change, to EVAL and the script's text; the key count and the
    // arguments have to be the same as in the first call.
    std::vector<std::string> whole = first.words;
    whole[0] = "EVAL";
    whole[1] = *c.script;
    EXPECT_EQ(again.words, whole);
    EXPECT_NE(again.id, first.id);
    // The purpose has moved to the new id, so the old one yields nothing. This early return also
    // leaves appending() untouched, which the next check relies on.
    EXPECT_EQ(commands.Answered(first.id), std::nullopt);
    if (c.awaited == Kind::kAppend) {
      EXPECT_TRUE(commands.appending()) << "the batch is still under way";
    }
    std::optional<ClusterCommands::Pending> p = commands.Answered(again.id);
    EXPECT_EQ(p.has_value(), c.awaited.has_value());
    if (p && c.awaited) {
      EXPECT_EQ(p->kind, *c.awaited);
    }
    // The second call already carries the text, so another NOSCRIPT must queue nothing; otherwise
    // the two sides could go round for ever.
    EXPECT_FALSE(commands.Retried(again.id, *c.reply, &out))
        << "the text itself is not sent twice";
  }
}

TEST(ClusterCommands, EachConnectionLoadsTheScriptsCalledByDigest) {
  ClusterCommands commands("r", "me", ClusterTiming::ms(9000), 100);
  ClusterActions out;
  commands.Connected(&out);
  std::vector<const std::string*> loaded;
  for (const auto& c : out.commands) {
    ASSERT_EQ(c.words.size(), 3u);
    EXPECT_EQ(c.words[0], "SCRIPT");
    EXPECT_EQ(c.words[1], "LOAD");
    // Wrapping the loaded text as an EVAL lets ScriptOf() turn it back into the script's address.
    // A text it does not know would give null and fail the comparison below.
    loaded.push_back(ClusterCommands::ScriptOf({"EVAL", c.words[2]}));
  }
  // Compared in order, so this list has to follow the one in Digests(): a script added, removed or
  // moved there has to change here too.
  const std::vector<const std::string*> all = {
      &kAppendScript,  &kReadScript,    &kClaimScript, &kRenameScript,
      &kReleaseScript, &kRefreshScript, &kReapScript};
  EXPECT_EQ(loaded, all);
}
