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
  EXPECT_EQ(TextWidth(U"中e\u0301😀x"), 6);
}

}  // namespace
