/*
 * Checks whom the memory limit cuts, what a queued message costs and when a trim is due. The table
 * books the holders' costs through Add(), then compares the ids from Victims() in the order they
 * would be cut. The trim test walks one total up and down, so its steps depend on the peak the
 * earlier ones left.
 */
#include "server/rules/output_memory.h"

#include <string>
#include <utility>
#include <vector>

#include "gtest/gtest.h"

namespace {

TEST(OutputMemory, CutsTheBiggestUntilBackToThreeQuarters) {
  using Holders = std::vector<std::pair<UserId, size_t>>;
  struct Case {
    std::string what;
    size_t limit;
    Holders holders;
    size_t going;
    std::vector<UserId> victims;
  };
  // A limit of 1000 gives a target of 750. Where four holders have 1150 in all, cutting 2 leaves
  // 800, still too much, and cutting 1 leaves 500, so the answer is {2, 1}.
  const std::vector<Case> cases = {
      {"under the limit", 1000, {{1, 600}, {2, 400}}, 0, {}},
      {"no limit", 0, {{1, 600}, {2, 800}}, 0, {}},
      {"one big holder", 1000, {{1, 100}, {2, 900}, {3, 100}}, 0, {2}},
      {"the biggest first, as many as it takes",
       1000,
       {{1, 300}, {2, 350}, {3, 250}, {4, 250}},
       0,
       {2, 1}},
      {"ties go by id", 1000, {{7, 550}, {3, 550}}, 0, {3}},
      {"what is already going counts",
       1000,
       {{1, 500}, {2, 300}},
       400,
       {1}},
      {"enough already going", 1000, {{1, 300}, {2, 300}}, 500, {}},
      {"nobody holding anything is cut", 1000, {{1, 0}, {2, 0}}, 1200, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    OutputMemory memory(c.limit);
    for (const auto& [id, cost] : c.holders) memory.Add(cost);
    // Victims() takes `going` off the total, so it must be booked there too: 800 held and 400
    // going make 1200, of which 800 count.
    memory.Add(c.going);
    EXPECT_EQ(memory.Victims(c.holders, c.going), c.victims);
  }
}

TEST(OutputMemory, AQueuedMessageCostsItsEntryToo) {
  EXPECT_EQ(OutputMemory::Cost(0), OutputMemory::kEntryCost);
  EXPECT_EQ(OutputMemory::Cost(23), 23 + OutputMemory::kEntryCost);
}

TEST(OutputMemory, TrimsOnceAfterAStormHasPassed) {
  OutputMemory memory(256 << 20);
  memory.Add(1 << 20);
  memory.Remove(1 << 20);
  EXPECT_FALSE(memory.TimeToTrim()) << "a small peak is not worth a trim";
  memory.Add(64 << 20);
  memory.Remove(32 << 20);
  EXPECT_FALSE(memory.TimeToTrim()) << "half of the peak still held";
  // This leaves 8 MiB, under a quarter of the 64 MiB peak. The yes that follows lowers the peak to
  // those 8 MiB, too small for a second one.
  memory.Remove(24 << 20);
  EXPECT_TRUE(memory.TimeToTrim());
  EXPECT_FALSE(memory.TimeToTrim()) << "once per storm";
}

}  // namespace
