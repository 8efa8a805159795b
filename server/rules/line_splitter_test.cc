// Cutting a byte stream into request lines: endings, chunk borders, the
// length limit and the recovery after it.

#include "server/rules/line_splitter.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "testsupport/child_process.h"

namespace {

using namespace std::string_literals;
using Piece = LineSplitter::Piece;

constexpr size_t kMax = LineSplitter::kMaxLine;

// A readable summary of the pieces: long lines by length and ends only.
std::string Show(const std::vector<Piece>& pieces) {
  // Pieces are joined in order with no separator, since each brings its own brackets; an empty
  // list gives an empty string.
  std::string out;
  for (const Piece& p : pieces) {
    if (p.too_long) {
      out += "<too long>";
    } else if (p.text.size() > 40) {
      // Only texts over 40 bytes get here, so the two 8-byte ends cannot overlap. A line at the
      // limit shows its first and last 8 bytes around "65536 bytes".
      out += "[" + Escape(p.text.substr(0, 8)) + "...(" +
             std::to_string(p.text.size()) + " bytes)..." +
             Escape(p.text.substr(p.text.size() - 8)) + "]";
    } else {
      out += "[" + Escape(p.text) + "]";
    }
  }
  return out;
}

struct Case {
  std::string what;
  // Each string is one Feed() call, so the borders between them are where the stream is cut.
  std::vector<std::string> chunks;
  bool finish;  // the stream ends after the chunks
  std::vector<Piece> expected;
};

Piece L(std::string text) { return {false, std::move(text)}; }
// The text stays empty because Piece compares both fields.
const Piece kTooLong{true, {}};

// Runs each row on its own splitter, so no held bytes or discarding state pass from one row to the
// next. Feed() and Finish() append to the same list, which must equal `expected` in order and
// number.
void Check(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LineSplitter splitter;
    std::vector<Piece> got;
    for (const std::string& chunk : c.chunks) {
      splitter.Feed(chunk, &got);
      // Memory stays bounded whatever arrives.
      EXPECT_LE(splitter.pending(), kMax + 1);
    }
    if (c.finish) {
      splitter.Finish(&got);
      EXPECT_EQ(splitter.pending(), 0u);
    }
    // Compared as a bool so that a failure prints through Show() and not whole 64 KB lines.
    EXPECT_TRUE(got == c.expected)
        << "got      " << Show(got) << "\nexpected " << Show(c.expected);
  }
}

TEST(LineSplitter, EndingsAndEmptyLines) {
  Check({
      {"plain lines", {"a\nbc\n"}, false, {L("a"), L("bc")}},
      {"CR LF", {"a\r\nb\r\n"}, false, {L("a"), L("b")}},
      {"only the last CR goes", {"\r\r\n"}, false, {L("\r")}},
      {"CR inside a line stays", {"a\rb\n"}, false, {L("a\rb")}},
      {"empty lines are skipped", {"\n\r\n\n x\n\n"}, false, {L(" x")}},
      {"the empty line after a private request",
       {"to|bob|hi\n\n"},
       false,
       {L("to|bob|hi")}},
      {"zero bytes and any other byte",
       {"a\0b\xff\n"s},
       false,
       {L("a\0b\xff"s)}},
      {"no line feed yet", {"abc"}, false, {}},
  });
}

// A carriage return that ends a chunk cannot be judged yet: it is dropped only once a line feed,
// or the end of the stream, follows it.
TEST(LineSplitter, LinesAcrossChunks) {
  Check({
      {"split inside lines",
       {"he", "llo\nwo", "rld\n"},
       false,
       {L("hello"), L("world")}},
      {"CR and LF in different chunks", {"a\r", "\n"}, false, {L("a")}},
      {"one byte at a time", {"h", "i", "\r", "\n"}, false, {L("hi")}},
      {"the end completes the last line", {"a\nb"}, true, {L("a"), L("b")}},
      {"the end with only a CR left", {"a\n\r"}, true, {L("a")}},
  });
}

// The limit counts the line without its ending: 65536 bytes plus CR LF pass, though 65537 bytes
// precede the line feed, while 65537 bytes of text do not.
TEST(LineSplitter, LengthLimit) {
  const std::string max(kMax, 'x');
  const std::string over(kMax + 1, 'y');
  const std::string huge(3 * kMax, 'z');
  // 70 chunks of 1000 bytes make 70000, over the limit of 65536 from the 66th chunk on; the line
  // feed comes only with the last chunk, so the later ones arrive while the line is being
  // discarded.
  std::vector<std::string> small_chunks(70, std::string(1000, 'w'));
  small_chunks.push_back("\nok\n");
  Check({
      {"exactly the limit", {max + "\n"}, false, {L(max)}},
      {"exactly the limit with CR LF", {max + "\r\n"}, false, {L(max)}},
      {"the limit in two chunks",
       {max.substr(1), "x\r", "\n"},
       false,
       {L(max)}},
      {"one byte over, then the next line",
       {over + "\nnext\n"},
       false,
       {kTooLong, L("next")}},
      {"one byte over across chunks",
       {over.substr(10), over.substr(0, 10), "\r\nnext\n"},
       false,
       {kTooLong, L("next")}},
      {"reported before its line feed comes", {huge}, false, {kTooLong}},
      {"reported once, dropped up to its line feed",
       {huge, huge, "tail\nok\n"},
       false,
       {kTooLong, L("ok")}},
      {"reported once in small chunks",
       small_chunks,
       false,
       {kTooLong, L("ok")}},
      {"the end inside a dropped line", {huge, "rest"}, true, {kTooLong}},
      {"the end just over the limit", {over}, true, {kTooLong}},
  });
}

}  // namespace
