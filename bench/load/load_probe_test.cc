/*
 * Checks the probe text format and the scanner that recovers probes from a stream cut at arbitrary
 * places. One test parses good and bad lines, one feeds the same stream in three pieces with
 * moving cuts, and one pushes a line past the length limit.
 */
#include "bench/load/load_probe.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(LoadProbe, ParsesWhatSendersWriteBehindAnyPrefix) {
  const Probe p{7, 123456789012, 987654321098765};
  std::string text = ProbeLine(p);
  ASSERT_EQ(text, "@load 7 123456789012 987654321098765\n");
  // ParseProbe takes lines already cut from the stream; with the line feed left on, the last field
  // would not end the text and parsing would fail.
  text.pop_back();
  struct Row {
    std::string line;
    bool ok;
  };
  const std::vector<Row> rows = {
      {text, true},
      {"127.0.0.1:40312: " + text, true},  // the chat server's form
      {"<user5> " + text, true},           // ncat's
      {"[::1]:5: " + text + "\r", true},
      {"x@load 7 1 2", false},  // the tag must start a word
      {"127.0.0.1:40312 joined", false},
      {"<announce> 127.0.0.1 is connected as <user5>.", false},
      {"@load 7 1", false},
      {"@load 7 1 2 ", false},
      {"@load 7 1 -2", false},
      {"@load -7 1 2", false},
      {"@load 7  1 2", false},
      {"@load 99999999999 1 2", false},  // sender beyond 32 bits
      {"@load 7 1 2x", false},
  };
  for (const Row& row : rows) {
    Probe got;
    bool ok = ParseProbe(row.line, &got);
    EXPECT_EQ(ok, row.ok) << row.line;
    if (ok && row.ok) {
      EXPECT_EQ(got, p) << row.line;
    }
  }
}

TEST(LoadProbe, ScannerFindsEveryProbeWhereverReadsSplitTheStream) {
  const std::vector<Probe> sent = {{0, 1, 100}, {3, 2, 200}, {0, 2, 300}};
  std::string stream = "127.0.0.1:1 joined\n";
  for (const Probe& p : sent) stream += "a: " + ProbeLine(p);
  stream += "b left\n";
  stream += "a: @load 1 1";  // not complete: not yet a probe
  // Both ends are included as cuts, so Feed is also given empty chunks.
  for (size_t cut1 = 0; cut1 <= stream.size(); ++cut1) {
    for (size_t cut2 = cut1; cut2 <= stream.size(); cut2 += 7) {
      ProbeScanner scanner;
      std::vector<Probe> found;
      scanner.Feed(std::string_view(stream).substr(0, cut1), &found);
      scanner.Feed(std::string_view(stream).substr(cut1, cut2 - cut1), &found);
      scanner.Feed(std::string_view(stream).substr(cut2), &found);
      ASSERT_EQ(found, sent) << "cut at " << cut1 << " and " << cut2;
      // The two are the joined and left notices; the unfinished tail is not counted.
      ASSERT_EQ(scanner.other_lines(), 2) << "cut at " << cut1 << ", " << cut2;
    }
  }
}

TEST(LoadProbe, ScannerSkipsAnOverlongLineAndCarriesOn) {
  ProbeScanner scanner;
  std::vector<Probe> found;
  // Two halves make exactly kMaxLine, which still passes; the third exceeds it.
  std::string junk(ProbeScanner::kMaxLine / 2, 'x');
  scanner.Feed(junk, &found);
  scanner.Feed(junk, &found);
  scanner.Feed(junk, &found);  // now over the limit: dropped
  // This probe ends the overlong line and is lost with it; only the next one is found.
  scanner.Feed("y " + ProbeLine({1, 1, 1}), &found);
  scanner.Feed(ProbeLine({1, 2, 2}), &found);
  EXPECT_EQ(found, (std::vector<Probe>{{1, 2, 2}}));
  EXPECT_EQ(scanner.other_lines(), 1);
}

}  // namespace
