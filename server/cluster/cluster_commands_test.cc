// How a node batches its lines for the room's log, and reads the log's
// batches back from a ring or a read.

#include "server/cluster/cluster_commands.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "server/cluster/cluster_scripts.h"
#include "server/cluster/log_batch.h"

namespace {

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
    if (c.words.size() > 1 && c.words[1] == kAppendScript) {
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

  for (int i = 1; i <= 300; ++i) {
    commands.Append("me " + std::to_string(i) + " msg 0 a|x", &out);
  }
  EXPECT_EQ(Batches(out), (std::vector<size_t>{256})) << "full at 256 lines";
  commands.Flush(&out);
  EXPECT_EQ(Batches(out), (std::vector<size_t>{256, 44}));
  EXPECT_EQ(out.commands.back().words[6], "300") << "the last one's number";

  ClusterActions big;
  for (int i = 1; i <= 3; ++i) {
    commands.Append("me " + std::to_string(i) + " msg 0 a|" +
                        std::string(30000, 'x'),
                    &big);
  }
  EXPECT_EQ(Batches(big), (std::vector<size_t>{3})) << "full at 64 KiB";

  ClusterActions ordered;
  commands.Append("me 1 msg 0 a|x", &ordered);
  commands.Publish("me 2 hb 0 ", &ordered);
  ASSERT_EQ(ordered.commands.size(), 2u);
  EXPECT_EQ(ordered.commands[0].words[1], kAppendScript);
  EXPECT_EQ(ordered.commands[1].words[0], "PUBLISH");

  ClusterActions lost;
  commands.Append("me 3 msg 0 a|x", &lost);
  commands.Abandon();
  commands.Flush(&lost);
  EXPECT_TRUE(lost.commands.empty()) << "a lost link's batch is dropped";
}

}  // namespace
