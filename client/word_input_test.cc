/*
 * Runs the word, number and line scans over an in-memory file and checks four things after a read:
 * the target, the outcome, what the WordInput kept and what is still unread in the file. Shared
 * case tables cover single reads from a fresh input, and the tests after them chain several reads,
 * force a read error or use very long input.
 */
#include "client/word_input.h"

#include <sys/mman.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "base/fd_io.h"
#include "base/unique_fd.h"
#include "client/byte_source.h"
#include "gtest/gtest.h"
#include "testsupport/child_process.h"
#include "testsupport/word_input_cases.h"

namespace {

// A file standing in for standard input, read through a WordInput: the
// scans read from its start, and afterwards the test looks at what they
// kept for the next read and what they left in the file.
class Input {
 public:
  explicit Input(std::string_view data)
      : fd_(::memfd_create("input", MFD_CLOEXEC)),
        source_(fd_.get()),
        input_(&source_) {
    EXPECT_TRUE(WriteAll(fd_.get(), data));
    // Writing left the file offset at the end; without the rewind the first scan would see the end
    // of input.
    EXPECT_EQ(::lseek(fd_.get(), 0, SEEK_SET), 0);
  }

  WordInput* input() { return &input_; }
  std::string Kept() const { return input_.Kept(); }

  // Reads on from the shared file offset, so it shows just what the scan never took; a character
  // the scan kept is in Kept() instead. It uses up the file, so call it after the scan.
  std::string Rest() {
    std::string rest;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fd_.get(), buf, sizeof buf)) > 0) rest.append(buf, n);
    return rest;
  }

 private:
  // The order of these members matters: source_ is built from the descriptor and input_ from the
  // address of source_, and they are destroyed in reverse.
  UniqueFd fd_;
  DescriptorSource source_;
  WordInput input_;
};

TEST(ScanWord, TakesOneWordAndLeavesTheRest) {
  for (const WordCase& c : WordCases()) {
    Input in(c.input);
    // Starts from a marker value, so a row whose read stores nothing can expect the target to be
    // unchanged.
    std::string target = kUnchangedWord;
    ScanOutcome outcome = ScanWord(in.input(), &target);
    SCOPED_TRACE("input \"" + Escape(c.input) + "\"");
    EXPECT_EQ(Escape(target), Escape(c.target));
    EXPECT_STREQ(ScanOutcomeName(outcome), ScanOutcomeName(c.outcome));
    EXPECT_EQ(Escape(in.Kept()), Escape(c.kept));
    EXPECT_EQ(Escape(in.Rest()), Escape(c.rest));
  }
}

TEST(ScanNumber, TakesOneNumberAndLeavesTheRest) {
  for (const NumberCase& c : NumberCases()) {
    Input in(c.input);
    int64_t target = kUnchangedNumber;
    ScanOutcome outcome = ScanNumber(in.input(), &target);
    SCOPED_TRACE("input \"" + Escape(c.input) + "\"");
    EXPECT_EQ(target, c.target);
    EXPECT_STREQ(ScanOutcomeName(outcome), ScanOutcomeName(c.outcome));
    EXPECT_EQ(Escape(in.Kept()), Escape(c.kept));
    EXPECT_EQ(Escape(in.Rest()), Escape(c.rest));
  }
}

// What one read keeps is the first thing the next read sees: the rest of
// a line is read whole, at once, and every read after the end of input
// ends at once.
TEST(ScanWord, NextReadSeesTheRestOfTheLineWhole) {
  Input in("hello world\n2 bob\n2abc\nabc\n1__0\nnext\n");
  std::string word;
  int64_t number = 0;
  // Takes "hello", skips the blank and stops at 'w', which is kept; the next read joins it to
  // "orld" from the file.
  EXPECT_EQ(ScanWord(in.input(), &word), ScanOutcome::kExtraText);
  EXPECT_EQ(ScanWord(in.input(), &word), ScanOutcome::kStored);
  EXPECT_EQ(word, "world");
  EXPECT_EQ(ScanNumber(in.input(), &number), ScanOutcome::kExtraText);
  EXPECT_EQ(number, 2);
  EXPECT_EQ(ScanWord(in.input(), &word), ScanOutcome::kStored);
  EXPECT_EQ(word, "bob");
  // The 2 is stored, and the 'a' that ended it is kept, so the next word is "abc" and not "bc".
  EXPECT_EQ(ScanNumber(in.input(), &number), ScanOutcome::kExtraText);
  EXPECT_EQ(ScanWord(in.input(), &word), ScanOutcome::kStored);
  EXPECT_EQ(word, "abc");
  // Here 'a' is refused as the first character of a number and put back, so the word read after it
  // still gets all of "abc".
  EXPECT_EQ(ScanNumber(in.input(), &number), ScanOutcome::kNotANumber);
  EXPECT_EQ(ScanWord(in.input(), &word), ScanOutcome::kStored);
  EXPECT_EQ(word, "abc");
  // The kept line feed ends the next read's line.
  EXPECT_EQ(ScanNumber(in.input(), &number), ScanOutcome::kNotANumber);
  // Underscores count as digits while scanning, so "1__0" was taken whole before the literal was
  // refused, leaving its line feed as the one kept character.
  EXPECT_EQ(ScanWord(in.input(), &word), ScanOutcome::kEmptyLine);
  EXPECT_EQ(ScanWord(in.input(), &word), ScanOutcome::kStored);
  EXPECT_EQ(word, "next");
  // Still the 2 from "2abc": neither refused number touched the target.
  EXPECT_EQ(number, 2);
  EXPECT_EQ(ScanWord(in.input(), &word), ScanOutcome::kEndOfInput);
  EXPECT_EQ(ScanNumber(in.input(), &number), ScanOutcome::kEndOfInput);
  EXPECT_EQ(word, "next");
  EXPECT_EQ(number, 2);
  EXPECT_EQ(in.Kept(), "");
}

TEST(ScanWord, ReadErrorIsAStreamErrorAndStoresNothing) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ::close(fds[0]);
  ::close(fds[1]);
  // The descriptor number is already closed, so reading from it fails with EBADF. Nothing may open
  // a descriptor in between, or the number could be reused and the read succeed.
  DescriptorSource source(fds[0]);
  WordInput input(&source);
  std::string word = "kept";
  int64_t number = 5;
  EXPECT_EQ(ScanWord(&input, &word), ScanOutcome::kStreamError);
  EXPECT_EQ(ScanNumber(&input, &number), ScanOutcome::kStreamError);
  EXPECT_EQ(word, "kept");
  EXPECT_EQ(number, 5);
}

TEST(ScanWord, TakesAWordOfSeveralMegabytes) {
  std::string big(2 << 20, 'x');
  // A NUL is an ordinary character of a word, while the lone 0xFF byte below is malformed and
  // comes out as U+FFFD. That is three bytes for one, so the expected word is 2,097,154 bytes
  // long, two more than `big`.
  big[1000] = '\0';
  big[2000] = '\xff';
  Input in("  " + big + " tail\n");
  std::string word;
  EXPECT_EQ(ScanWord(in.input(), &word), ScanOutcome::kExtraText);
  std::string expected = big;
  expected.replace(2000, 1, "\xef\xbf\xbd");
  EXPECT_EQ(word.size(), expected.size());
  // Compared inside EXPECT_TRUE so that a failure does not print megabytes of text.
  EXPECT_TRUE(word == expected);
  EXPECT_EQ(in.Kept(), "t");
  EXPECT_EQ(in.Rest(), "ail\n");
}

TEST(ScanWord, LineOfBlanksOnlyIsEmpty) {
  std::string blanks;
  // Alternates a one-byte space with the three-byte ideographic space, 200,000 bytes in all, so
  // blanks have to be recognised as characters and not as bytes.
  for (int i = 0; i < 100000; ++i) blanks += i % 2 ? " " : "\u3000";
  Input in(blanks + "\nnext\n");
  std::string word = "kept";
  EXPECT_EQ(ScanWord(in.input(), &word), ScanOutcome::kEmptyLine);
  EXPECT_EQ(word, "kept");
  EXPECT_EQ(in.Rest(), "next\n");
}

TEST(ScanLine, TakesTheWholeLineTrimmed) {
  // Blanks inside a line stay and those at its ends go, the carriage return before a line feed
  // included. Blanks that run into the end of input give kEndOfInput, but blanks closed by a line
  // feed give kEmptyLine. Text cut off by the end of input is still stored.
  const std::vector<WordCase> cases = {
      {"hello world, how are you?\nnext\n", "hello world, how are you?",
       ScanOutcome::kStored, "", "next\n"},
      {"  \t two  words \u3000 \r\nnext", "two  words", ScanOutcome::kStored,
       "", "next"},
      {"exit\n", "exit", ScanOutcome::kStored, "", ""},
      {" \t \n", kUnchangedWord, ScanOutcome::kEmptyLine, "", ""},
      {"\nnext\n", kUnchangedWord, ScanOutcome::kEmptyLine, "", "next\n"},
      {"", kUnchangedWord, ScanOutcome::kEndOfInput, "", ""},
      {"   ", kUnchangedWord, ScanOutcome::kEndOfInput, "", ""},
      {"no line feed ", "no line feed", ScanOutcome::kStored, "", ""},
      {"a|b \xff c\n", "a|b \xef\xbf\xbd c", ScanOutcome::kStored, "", ""},
      {"你好 世界\n", "你好 世界", ScanOutcome::kStored, "", ""},
  };
  for (const WordCase& c : cases) {
    SCOPED_TRACE("input \"" + Escape(c.input) + "\"");
    Input in(c.input);
    std::string target = kUnchangedWord;
    ScanOutcome outcome = ScanLine(in.input(), &target);
    EXPECT_EQ(Escape(target), Escape(c.target));
    EXPECT_STREQ(ScanOutcomeName(outcome), ScanOutcomeName(c.outcome));
    EXPECT_EQ(Escape(in.Kept()), Escape(c.kept));
    EXPECT_EQ(Escape(in.Rest()), Escape(c.rest));
  }
}

}  // namespace
