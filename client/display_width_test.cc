/*
 * Checks how characters and grapheme clusters are measured in terminal columns. One table gives
 * widths of single characters; the other walks whole strings cluster by cluster, feeding each end
 * found by ClusterEnd into ClusterWidth and back through ClusterStart, so the three functions must
 * agree on the edges.
 */
#include "client/display_width.h"

#include <vector>

#include "gtest/gtest.h"

namespace {

TEST(DisplayWidth, CountsTheColumnsATerminalDraws) {
  struct Case {
    char32_t c;
    int width;
  };
  const std::vector<Case> cases = {
      {U'a', 1},      {U'é', 1},   {U'中', 2},   {U'あ', 2},  {U'Ａ', 2},
      {U'\u3000', 2}, {U'😀', 2},   {0x1FAE8, 2}, {0x0301, 0}, {0x200D, 0},
      {0xFE0F, 0},    {0x200B, 0}, {U'\t', 0},   {0x1B, 0},   {0x7F, 0},
      {0x9B, 0},      {0xE000, 1}, {0x0378, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CharWidth(c.c), c.width) << "U+" << std::hex << int(c.c);
  }
  // 2 for the ideograph, 1 for e, 0 for its accent, 2 for the emoji and 1 for x make 6.
  EXPECT_EQ(TextWidth(U"中e\u0301😀x"), 6);
}

constexpr char32_t kFamily[] = U"\U0001F468\u200D\U0001F469\u200D\U0001F467";
constexpr char32_t kFlag[] = U"\U0001F1EB\U0001F1F7";

TEST(DisplayWidth, ClustersAreWhatAPersonSeesAsOneCharacter) {
  struct Case {
    std::u32string text;
    std::vector<size_t> ends;  // where each cluster ends
    std::vector<int> widths;
  };
  // Copied into strings because the arrays themselves cannot be joined with +.
  const std::u32string family = kFamily, flag = kFlag;
  const std::vector<Case> cases = {
      {U"ab", {1, 2}, {1, 1}},
      {U"e\u0301\u0302x", {3, 4}, {1, 1}},
      {family + U"a", {5, 6}, {2, 1}},
      {flag + flag, {2, 4}, {2, 2}},
      // A third indicator starts a flag of its own, alone one column.
      {flag + U"\U0001F1EB", {2, 3}, {2, 1}},
      {U"\U0001F44D\U0001F3FD", {2}, {4}},  // a skin tone: drawn apart
      {U"\u1100\u1161\u11A8\u4E2D", {3, 4}, {2, 2}},  // Hangul jamo
      {U"\u0301a", {1, 2}, {0, 1}},  // a mark with nothing under it
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.ends));
    std::vector<size_t> ends;
    std::vector<int> widths;
    for (size_t i = 0; i < c.text.size();) {
      size_t end = ClusterEnd(c.text, i);
      // An end that did not advance would keep this loop running for ever, so the test stops here.
      ASSERT_GT(end, i);
      ends.push_back(end);
      widths.push_back(
          ClusterWidth(std::u32string_view(c.text).substr(i, end - i)));
      // And back again from its end.
      EXPECT_EQ(ClusterStart(c.text, end), i);
      i = end;
    }
    EXPECT_EQ(ends, c.ends);
    EXPECT_EQ(widths, c.widths);
  }
  EXPECT_EQ(ClusterEnd(U"ab", 2), 2u);
  // At 0 there is no character before to look at, and i - 1 would wrap round.
  EXPECT_EQ(ClusterStart(U"ab", 0), 0u);
}

}  // namespace
