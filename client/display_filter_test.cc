#include "client/display_filter.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "testsupport/child_process.h"

namespace {

using namespace std::string_literals;

// One chunk followed by the end of the stream; Finish is needed to get out a tail such as
// "\x1b[31" that was being held back.
std::string Show(std::string_view bytes) {
  DisplayFilter filter;
  std::string out;
  filter.Filter(bytes, &out);
  filter.Finish(&out);
  return out;
}

struct Case {
  std::string in;
  std::string shown;
};

const std::vector<Case>& Cases() {
  static const std::vector<Case> cases = {
      {"plain text 你好\n", "plain text 你好\n"},
      {"tab\tcr lf\r\n", "tab\tcr lf\n"},
      // A carriage return alone would let one line overwrite another.
      {"bob: I owe you 100\ralice: I owe you 0",
       "bob: I owe you 100^Malice: I owe you 0"},
      {"\r\r\n\n\r", "^M\n\n^M"},
      {"\xff\xfe invalid \xa0", "\xff\xfe invalid \xa0"},
      // Raw C1 bytes outside a whole character become U+FFFD, whether
      // alone, after an invalid lead or after a cut-off character.
      {"\x9b"
       "2J\x9d"
       "0;t\x80",
       "\xef\xbf\xbd"
       "2J\xef\xbf\xbd"
       "0;t\xef\xbf\xbd"},
      {"\xc0\x9b\xed\xa0\x80", "\xc0\xef\xbf\xbd\xed\xa0\xef\xbf\xbd"},
      {"\xe4\x80", "\xe4\xef\xbf\xbd"},
      // ...but continuation bytes of whole characters are text.
      {"\xe4\xb8\x80\xf0\x9f\x98\x80", "\xe4\xb8\x80\xf0\x9f\x98\x80"},
      {"nul\0bel\a"s, "nul^@bel^G"},
      {"\x01\x1f\x7f", "^A^_^?"},
      {"\x1b[1;31mred\x1b[0m \x1b[m \x1b[38:5:9m",
       "\x1b[1;31mred\x1b[0m \x1b[m \x1b[38:5:9m"},
      // Title, clipboard, cursor and erase sequences become visible text.
      {"\x1b]0;title\a", "^[]0;title^G"},
      {"\x1b]52;c;aGk=\x1b\\", "^[]52;c;aGk=^[\\"},
      {"\x1b[2J\x1b[H", "^[[2J^[[H"},
      {"\x1b[?25l", "^[[?25l"},
      {"\x1b"
       "c",
       "^[c"},
      {"\x1b[31", "^[[31"},  // never completed
      {"\x1b\x1b[1m", "^[\x1b[1m"},
      // 64 bytes is the longest colour sequence passed.
      {"\x1b[" + std::string(61, '1') + "m",
       "\x1b[" + std::string(61, '1') + "m"},
      {"\x1b[" + std::string(62, '1') + "m",
       "^[[" + std::string(62, '1') + "m"},
      // C1 controls (U+0080 to U+009F) become U+FFFD; U+00A0 is text.
      {"a\xc2\x9b"
       "2J\xc2\x85\xc2\xa0",
       "a\xef\xbf\xbd"
       "2J\xef\xbf\xbd\xc2\xa0"},
      {"\xc2", "\xc2"},  // cut off at the end of the stream: as it stands
      {"\xe4\xbd", "\xe4\xbd"},
  };
  return cases;
}

TEST(DisplayFilter, ShowsControlsAndPassesTextAndColours) {
  for (const Case& c : Cases()) {
    EXPECT_EQ(Escape(Show(c.in)), Escape(c.shown)) << "input " << Escape(c.in);
  }
}

TEST(DisplayFilter, SplitAnywhereGivesTheSameBytes) {
  for (const Case& c : Cases()) {
    // Cuts at 0 and at the full size are included, so an empty chunk before or after the data must
    // change nothing.
    for (size_t cut = 0; cut <= c.in.size(); ++cut) {
      DisplayFilter filter;
      std::string out;
      filter.Filter(std::string_view(c.in).substr(0, cut), &out);
      filter.Filter(std::string_view(c.in).substr(cut), &out);
      filter.Finish(&out);
      EXPECT_EQ(Escape(out), Escape(c.shown))
          << "input " << Escape(c.in) << " cut at " << cut;
    }
  }
}

TEST(DisplayFilter, HoldsBackOnlyAnIncompleteTail) {
  DisplayFilter filter;
  std::string out;
  filter.Filter("ok\x1b[1", &out);
  EXPECT_EQ(out, "ok");
  // The m completes the held colour sequence, which comes out whole, while \xe4 begins a
  // three-byte character and is held in turn.
  filter.Filter("m!\xe4", &out);
  EXPECT_EQ(out, "ok\x1b[1m!");
  filter.Filter("\xbd\xa0", &out);
  EXPECT_EQ(out, "ok\x1b[1m!你");
  // One byte at a time still gives the whole text.
  DisplayFilter bytewise;
  std::string slow;
  for (char b : "\x1b]0;x\a\x1b[32m\xc2\x9b你"s)
    bytewise.Filter({&b, 1}, &slow);
  bytewise.Finish(&slow);
  EXPECT_EQ(Escape(slow), Escape("^[]0;x^G\x1b[32m\xef\xbf\xbd你"));
}

TEST(DisplayFilter, OutputStaysWithinItsBound) {
  for (char worst : {'\x01', '\x9b'}) {
    std::string chunk(32768, worst);
    std::string held = "\x1b[" + std::string(60, '1');
    DisplayFilter filter;
    std::string out;
    filter.Filter(held, &out);
    filter.Filter(chunk, &out);
    EXPECT_LE(out.size(), DisplayFilter::MaxOutput(chunk.size()))
        << Escape(std::string(1, worst));
  }
}

}  // namespace
