/*
 * Puts messages into a batch and splits it again, then feeds in broken batches to see that nothing
 * of them gets through.
 */
#include "server/cluster/log_batch.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace {

TEST(LogBatch, MessagesComeBackAsTheyWent) {
  // Includes no messages at all, an empty one, and one that looks like lengths itself ("12 34 5").
  // The nul needs an explicit size of 8, or the string would end at it.
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"a 1 msg 0 alice|hi"},
      {"", "x"},
      {"12 34 5", "with\nline feed and \r", std::string("nul\0byte", 8)},
      {std::string(70000, 'z'), "after a long one"},
  };
  for (const auto& messages : cases) {
    std::string batch;
    for (const std::string& m : messages) AddToBatch(m, &batch);
    std::vector<std::string_view> back;
    ASSERT_TRUE(SplitBatch(batch, &back)) << batch.substr(0, 40);
    EXPECT_EQ(std::vector<std::string>(back.begin(), back.end()), messages);
  }
}

TEST(LogBatch, MalformedBatchesAreRefusedWhole) {
  const struct {
    const char* what;
    std::string batch;
  } cases[] = {
      {"no length", " abc"},
      {"no space", "3abc"},
      {"a sign", "+3 abc"},
      {"past the end", "4 abc"},
      {"a good one, then past the end", "3 abc9 de"},
      {"a length too big to hold", "99999999999999999999999 a"},
      {"letters for a length", "x abc"},
  };
  for (const auto& c : cases) {
    // One element is there beforehand. In "3 abc9 de" the first message is good, but 9 runs past
    // the two bytes left, so "abc" must not be added either.
    std::vector<std::string_view> back = {"kept"};
    EXPECT_FALSE(SplitBatch(c.batch, &back)) << c.what;
    EXPECT_EQ(back.size(), 1u) << c.what << ": nothing added";
  }
}

}  // namespace
