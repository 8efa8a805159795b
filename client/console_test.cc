/*
 * Tests ScanWord and ScanNumber on real descriptors, since what a scan leaves unread matters as
 * much as what it stores. Two tables run one scan per input and compare the target, the outcome
 * and the remaining bytes. The tests after them cover several scans in a row on one descriptor, a
 * failing read and very long input.
 */
#include "client/console.h"

#include <sys/mman.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "base/fd_io.h"
#include "base/unique_fd.h"
#include "gtest/gtest.h"
#include "testsupport/child_process.h"

namespace {

// A file standing in for standard input: the scan reads from its start,
// and afterwards the test reads back what the scan left.
class Input {
 public:
  explicit Input(std::string_view data)
      : fd_(::memfd_create("input", MFD_CLOEXEC)) {
    EXPECT_TRUE(WriteAll(fd_.get(), data));
    // The write left the file offset at the end; without this seek a scan would meet the end of
    // the input at once.
    EXPECT_EQ(::lseek(fd_.get(), 0, SEEK_SET), 0);
  }

  int fd() const { return fd_.get(); }

  // Reads on from the offset the scan left, so a byte that the scan read ahead and kept to itself
  // would be missing here. It uses up the input: a second call returns an empty string.
  std::string Rest() {
    std::string rest;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fd_.get(), buf, sizeof buf)) > 0) rest.append(buf, n);
    return rest;
  }

 private:
  UniqueFd fd_;
};

// Put in the target before each scan, so that a case expecting it proves that nothing was stored,
// not even an empty word.
constexpr char kUnchanged[] = "<old>";

// One input and its expected results. For "hello world\nnext\n" the scan stores "hello", then
// takes the blank and the "w" that shows there is more text, which leaves "orld\nnext\n". When
// only blanks follow the word, the line feed is taken too and the next line is left whole.
struct WordCase {
  std::string input;
  std::string target;  // afterwards
  ScanOutcome outcome;
  std::string rest;  // left unread
};

TEST(ScanWord, TakesOneWordAndLeavesTheRest) {
  // Some literals are split after a hex escape because the escape would otherwise swallow the
  // letters behind it: "\xff" followed by "cd" would read as one number. The input with a zero
  // byte gives its length, 6, since a string built from the bare literal would stop at that byte.
  const std::vector<WordCase> cases = {
      {"\nnext\n", kUnchanged, ScanOutcome::kEmptyLine, "next\n"},
      {"  \t \nnext\n", kUnchanged, ScanOutcome::kEmptyLine, "next\n"},
      {"hello\nnext\n", "hello", ScanOutcome::kStored, "next\n"},
      {"  hello  \nnext\n", "hello", ScanOutcome::kStored, "next\n"},
      {"hello\r\nnext\n", "hello", ScanOutcome::kStored, "next\n"},
      {"hello world\nnext\n", "hello", ScanOutcome::kExtraText, "orld\nnext\n"},
      {"hello\u3000world\n", "hello", ScanOutcome::kExtraText, "orld\n"},
      {"hello\u00a0world\n", "hello", ScanOutcome::kExtraText, "orld\n"},
      {"\u3000\u2028\u0085hi\n", "hi", ScanOutcome::kStored, ""},
      {"你好\nnext\n", "你好", ScanOutcome::kStored, "next\n"},
      {"ab\xff"
       "cd\n",
       "ab\xef\xbf\xbd"
       "cd",
       ScanOutcome::kStored, ""},
      {"a|b\n", "a|b", ScanOutcome::kStored, ""},
      {"hello", "hello", ScanOutcome::kStored, ""},
      {"", kUnchanged, ScanOutcome::kEndOfInput, ""},
      {"   ", kUnchanged, ScanOutcome::kEndOfInput, ""},
      // The zero-width space is no blank; U+0085 and U+2028 are blanks
      // but do not end the line.
      {"a\u200bb\n", "a\u200bb", ScanOutcome::kStored, ""},
      {"a\u2028\u0085\nrest\n", "a", ScanOutcome::kStored, "rest\n"},
      // Controls and zero bytes belong to the word.
      {std::string("a\0b\x01\x7f\n", 6), std::string("a\0b\x01\x7f", 5),
       ScanOutcome::kStored, ""},
      // Each byte outside a well-formed sequence becomes one U+FFFD, and
      // the bytes behind a bad lead are decoded afresh.
      {"\xe4\xbd"
       "A\n",
       "\xef\xbf\xbd\xef\xbf\xbd"
       "A",
       ScanOutcome::kStored, ""},
      {"\xf0\xe4\xbd\xa0\n", "\xef\xbf\xbd你", ScanOutcome::kStored, ""},
      {"\xc0\xaf\n", "\xef\xbf\xbd\xef\xbf\xbd", ScanOutcome::kStored, ""},
      {"\xed\xa0\x80\n", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd",
       ScanOutcome::kStored, ""},
      {"\xf4\x90\x80\x80\n", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd",
       ScanOutcome::kStored, ""},
      {"\xf0\x9f\x98\x80\n", "\xf0\x9f\x98\x80", ScanOutcome::kStored, ""},
      // A truncated sequence at the end of the input.
      {"ab\xe4\xbd", "ab\xef\xbf\xbd\xef\xbf\xbd", ScanOutcome::kStored, ""},
      // The one character behind the word decides; a bad one costs the
      // bytes held behind its lead as well.
      {"hi \xe4\xbd"
       "x\n",
       "hi", ScanOutcome::kExtraText, "\n"},
  };
  for (const WordCase& c : cases) {
    Input in(c.input);
    std::string target = kUnchanged;
    ScanOutcome outcome = ScanWord(in.fd(), &target);
    // Stays in force to the end of this pass, so a failure in the checks below names the input it
    // came from.
    SCOPED_TRACE("input \"" + Escape(c.input) + "\"");
    EXPECT_EQ(Escape(target), Escape(c.target));
    EXPECT_STREQ(ScanOutcomeName(outcome), ScanOutcomeName(c.outcome));
    EXPECT_EQ(Escape(in.Rest()), Escape(c.rest));
  }
}

// Like WordCase, for a number. "2abc\n" stores 2, takes the "a" as the sign of extra text and
// leaves "bc\n".
struct NumberCase {
  std::string input;
  int64_t target;  // afterwards; 77 is the value before
  ScanOutcome outcome;
  std::string rest;
};

// The prefix picks the base: "0x1F" is 16 + 15 = 31, and "017" is octal, 8 + 7 = 15. In "08" the 8
// is no octal digit, so 0 is stored and the 8 counts as extra text. "abc" fails on its first
// character and leaves "bc\n", while "1__0" fails only after its whole line is taken.
// 9223372036854775808 is one more than an int64_t holds, yet its negative fits exactly.
TEST(ScanNumber, TakesOneNumberAndLeavesTheRest) {
  // No case expects 77 as a parsed number, so finding it afterwards means the target was not
  // touched.
  constexpr int64_t kOld = 77;
  const std::vector<NumberCase> cases = {
      {"\nnext\n", kOld, ScanOutcome::kEmptyLine, "next\n"},
      {"2\nnext\n", 2, ScanOutcome::kStored, "next\n"},
      {" 2 \nnext\n", 2, ScanOutcome::kStored, "next\n"},
      {"-7\n", -7, ScanOutcome::kStored, ""},
      {"+5\n", 5, ScanOutcome::kStored, ""},
      {"2 3\nnext\n", 2, ScanOutcome::kExtraText, "\nnext\n"},
      {"2abc\n", 2, ScanOutcome::kExtraText, "bc\n"},
      {"1 hello\n", 1, ScanOutcome::kExtraText, "ello\n"},
      {"abc\n", kOld, ScanOutcome::kNotANumber, "bc\n"},
      {"\uff12\nnext\n", kOld, ScanOutcome::kNotANumber, "\nnext\n"},
      {"0x1F\n", 31, ScanOutcome::kStored, ""},
      {"0b101\n", 5, ScanOutcome::kStored, ""},
      {"0o17\n", 15, ScanOutcome::kStored, ""},
      {"017\n", 15, ScanOutcome::kStored, ""},
      {"08\nnext\n", 0, ScanOutcome::kExtraText, "\nnext\n"},
      {"1_000\n", 1000, ScanOutcome::kStored, ""},
      {"0x_1f\n", 31, ScanOutcome::kStored, ""},
      {"1__0\nnext\n", kOld, ScanOutcome::kNotANumber, "next\n"},
      {"0x\nnext\n", kOld, ScanOutcome::kNotANumber, "next\n"},
      {"-\nnext\n", kOld, ScanOutcome::kNotANumber, "next\n"},
      {"9223372036854775808\nnext\n", kOld, ScanOutcome::kOutOfRange, "next\n"},
      {"-9223372036854775808\n", INT64_MIN, ScanOutcome::kStored, ""},
      {"", kOld, ScanOutcome::kEndOfInput, ""},
      {"0", 0, ScanOutcome::kStored, ""},
      {"+", kOld, ScanOutcome::kEndOfInput, ""},
      {"12", 12, ScanOutcome::kStored, ""},
      {"0xFFg\n", 255, ScanOutcome::kExtraText, "\n"},
      {"0b12\n", 1, ScanOutcome::kExtraText, "\n"},
  };
  for (const NumberCase& c : cases) {
    Input in(c.input);
    int64_t target = kOld;
    ScanOutcome outcome = ScanNumber(in.fd(), &target);
    SCOPED_TRACE("input \"" + Escape(c.input) + "\"");
    EXPECT_EQ(target, c.target);
    EXPECT_STREQ(ScanOutcomeName(outcome), ScanOutcomeName(c.outcome));
    EXPECT_EQ(Escape(in.Rest()), Escape(c.rest));
  }
}

// The scans share nothing but the descriptor's offset. The first takes "hello w", so the second
// finds "orld"; the number scan takes "1 h", so the word after it is "ello".
TEST(ScanWord, NextReadSeesTheRestOfTheLineAtOnce) {
  Input in("hello world\n1 hello\n");
  std::string word;
  int64_t number = 0;
  EXPECT_EQ(ScanWord(in.fd(), &word), ScanOutcome::kExtraText);
  EXPECT_EQ(ScanWord(in.fd(), &word), ScanOutcome::kStored);
  EXPECT_EQ(word, "orld");
  EXPECT_EQ(ScanNumber(in.fd(), &number), ScanOutcome::kExtraText);
  EXPECT_EQ(number, 1);
  EXPECT_EQ(ScanWord(in.fd(), &word), ScanOutcome::kStored);
  EXPECT_EQ(word, "ello");
  // Ended input: every further read ends at once and stores nothing.
  EXPECT_EQ(ScanWord(in.fd(), &word), ScanOutcome::kEndOfInput);
  EXPECT_EQ(ScanNumber(in.fd(), &number), ScanOutcome::kEndOfInput);
  EXPECT_EQ(word, "ello");
  EXPECT_EQ(number, 1);
}

TEST(ScanWord, ReadErrorIsAStreamErrorAndStoresNothing) {
  int fds[2];
  // Has to stop the test on failure, because `fds` would be left uninitialised.
  ASSERT_EQ(::pipe(fds), 0);
  ::close(fds[0]);
  ::close(fds[1]);
  std::string word = "kept";
  int64_t number = 5;
  // Both ends are closed, so the number names no open descriptor and the read fails instead of
  // reporting the end of the input. Nothing may open a descriptor in between, as it could be given
  // the same number.
  EXPECT_EQ(ScanWord(fds[0], &word), ScanOutcome::kStreamError);
  EXPECT_EQ(ScanNumber(fds[0], &number), ScanOutcome::kStreamError);
  EXPECT_EQ(word, "kept");
  EXPECT_EQ(number, 5);
}

TEST(ScanWord, TakesAWordOfSeveralMegabytes) {
  // 2 << 20 is 2,097,152 bytes. The zero byte must survive as part of the word, and the bad byte
  // must be replaced without ending it.
  std::string big(2 << 20, 'x');
  big[1000] = '\0';
  big[2000] = '\xff';
  Input in("  " + big + " tail\n");
  std::string word;
  EXPECT_EQ(ScanWord(in.fd(), &word), ScanOutcome::kExtraText);
  std::string expected = big;
  // One bad byte becomes the three bytes of U+FFFD, so the expected word is two bytes longer than
  // the input's.
  expected.replace(2000, 1, "\xef\xbf\xbd");
  EXPECT_EQ(word.size(), expected.size());
  // Compared inside EXPECT_TRUE, so that a failure does not print both long strings.
  EXPECT_TRUE(word == expected);
  EXPECT_EQ(in.Rest(), "ail\n");
}

TEST(ScanWord, LineOfBlanksOnlyIsEmpty) {
  std::string blanks;
  // Alternates blanks of three bytes and one byte, 200,000 bytes in all, so the scan has to skip a
  // long run of mixed widths before the line feed.
  for (int i = 0; i < 100000; ++i) blanks += i % 2 ? " " : "\u3000";
  Input in(blanks + "\nnext\n");
  std::string word = "kept";
  EXPECT_EQ(ScanWord(in.fd(), &word), ScanOutcome::kEmptyLine);
  EXPECT_EQ(word, "kept");
  EXPECT_EQ(in.Rest(), "next\n");
}

}  // namespace
