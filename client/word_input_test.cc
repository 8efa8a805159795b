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
    EXPECT_EQ(::lseek(fd_.get(), 0, SEEK_SET), 0);
  }

  WordInput* input() { return &input_; }
  std::string Kept() const { return input_.Kept(); }

  std::string Rest() {
    std::string rest;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fd_.get(), buf, sizeof buf)) > 0) rest.append(buf, n);
    return rest;
  }

 private:
  UniqueFd fd_;
  DescriptorSource source_;
  WordInput input_;
};

constexpr char kUnchanged[] = "<old>";

struct WordCase {
  std::string input;
  std::string target;  // afterwards
  ScanOutcome outcome;
  std::string kept;  // for the next read, before the rest
  std::string rest;  // left unread in the file
};

TEST(ScanWord, TakesOneWordAndLeavesTheRest) {
  const std::vector<WordCase> cases = {
      {"\nnext\n", kUnchanged, ScanOutcome::kEmptyLine, "", "next\n"},
      {"  \t \nnext\n", kUnchanged, ScanOutcome::kEmptyLine, "", "next\n"},
      {"hello\nnext\n", "hello", ScanOutcome::kStored, "", "next\n"},
      {"  hello  \nnext\n", "hello", ScanOutcome::kStored, "", "next\n"},
      {"hello\r\nnext\n", "hello", ScanOutcome::kStored, "", "next\n"},
      // The first character of the next word is kept, not dropped.
      {"hello world\nnext\n", "hello", ScanOutcome::kExtraText, "w",
       "orld\nnext\n"},
      {"hello\u3000world\n", "hello", ScanOutcome::kExtraText, "w", "orld\n"},
      {"hello\u00a0world\n", "hello", ScanOutcome::kExtraText, "w", "orld\n"},
      {"\u3000\u2028\u0085hi\n", "hi", ScanOutcome::kStored, "", ""},
      {"你好\nnext\n", "你好", ScanOutcome::kStored, "", "next\n"},
      {"ab\xff"
       "cd\n",
       "ab\xef\xbf\xbd"
       "cd",
       ScanOutcome::kStored, "", ""},
      {"a|b\n", "a|b", ScanOutcome::kStored, "", ""},
      {"hello", "hello", ScanOutcome::kStored, "", ""},
      {"", kUnchanged, ScanOutcome::kEndOfInput, "", ""},
      {"   ", kUnchanged, ScanOutcome::kEndOfInput, "", ""},
      // The zero-width space is no blank; U+0085 and U+2028 are blanks
      // but do not end the line.
      {"a\u200bb\n", "a\u200bb", ScanOutcome::kStored, "", ""},
      {"a\u2028\u0085\nrest\n", "a", ScanOutcome::kStored, "", "rest\n"},
      // Controls and zero bytes belong to the word.
      {std::string("a\0b\x01\x7f\n", 6), std::string("a\0b\x01\x7f", 5),
       ScanOutcome::kStored, "", ""},
      // Each byte outside a well-formed sequence becomes one U+FFFD, and
      // the bytes behind a bad lead are decoded afresh.
      {"\xe4\xbd"
       "A\n",
       "\xef\xbf\xbd\xef\xbf\xbd"
       "A",
       ScanOutcome::kStored, "", ""},
      {"\xf0\xe4\xbd\xa0\n", "\xef\xbf\xbd你", ScanOutcome::kStored, "", ""},
      {"\xc0\xaf\n", "\xef\xbf\xbd\xef\xbf\xbd", ScanOutcome::kStored, "", ""},
      {"\xed\xa0\x80\n", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd",
       ScanOutcome::kStored, "", ""},
      {"\xf4\x90\x80\x80\n", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd",
       ScanOutcome::kStored, "", ""},
      {"\xf0\x9f\x98\x80\n", "\xf0\x9f\x98\x80", ScanOutcome::kStored, "", ""},
      // A truncated sequence at the end of the input.
      {"ab\xe4\xbd", "ab\xef\xbf\xbd\xef\xbf\xbd", ScanOutcome::kStored, "",
       ""},
      // The one character behind the word decides; a bad one is kept
      // with the bytes held behind its lead, not lost.
      {"hi \xe4\xbd"
       "x\n",
       "hi", ScanOutcome::kExtraText,
       "\xef\xbf\xbd\xbd"
       "x",
       "\n"},
  };
  for (const WordCase& c : cases) {
    Input in(c.input);
    std::string target = kUnchanged;
    ScanOutcome outcome = ScanWord(in.input(), &target);
    SCOPED_TRACE("input \"" + Escape(c.input) + "\"");
    EXPECT_EQ(Escape(target), Escape(c.target));
    EXPECT_STREQ(ScanOutcomeName(outcome), ScanOutcomeName(c.outcome));
    EXPECT_EQ(Escape(in.Kept()), Escape(c.kept));
    EXPECT_EQ(Escape(in.Rest()), Escape(c.rest));
  }
}

struct NumberCase {
  std::string input;
  int64_t target;  // afterwards; 77 is the value before
  ScanOutcome outcome;
  std::string kept;
  std::string rest;
};

TEST(ScanNumber, TakesOneNumberAndLeavesTheRest) {
  constexpr int64_t kOld = 77;
  const std::vector<NumberCase> cases = {
      {"\nnext\n", kOld, ScanOutcome::kEmptyLine, "", "next\n"},
      {"2\nnext\n", 2, ScanOutcome::kStored, "", "next\n"},
      {" 2 \nnext\n", 2, ScanOutcome::kStored, "", "next\n"},
      {"-7\n", -7, ScanOutcome::kStored, "", ""},
      {"+5\n", 5, ScanOutcome::kStored, "", ""},
      // The character behind the number is kept, not consumed.
      {"2 3\nnext\n", 2, ScanOutcome::kExtraText, "3", "\nnext\n"},
      {"2abc\n", 2, ScanOutcome::kExtraText, "a", "bc\n"},
      {"1 hello\n", 1, ScanOutcome::kExtraText, "h", "ello\n"},
      // The character that refuses a number is kept, not lost.
      {"abc\n", kOld, ScanOutcome::kNotANumber, "a", "bc\n"},
      {"\uff12\nnext\n", kOld, ScanOutcome::kNotANumber, "\uff12", "\nnext\n"},
      {"\xe4\xbd"
       "A\n",
       kOld, ScanOutcome::kNotANumber,
       "\xef\xbf\xbd\xbd"
       "A",
       "\n"},
      {"0x1F\n", 31, ScanOutcome::kStored, "", ""},
      {"0b101\n", 5, ScanOutcome::kStored, "", ""},
      {"0o17\n", 15, ScanOutcome::kStored, "", ""},
      {"017\n", 15, ScanOutcome::kStored, "", ""},
      // Kept: the 8.
      {"08\nnext\n", 0, ScanOutcome::kExtraText, "8", "\nnext\n"},
      {"1_000\n", 1000, ScanOutcome::kStored, "", ""},
      {"0x_1f\n", 31, ScanOutcome::kStored, "", ""},
      // A refused literal keeps the line feed behind it, so the next
      // read sees the line end instead of the next line.
      {"1__0\nnext\n", kOld, ScanOutcome::kNotANumber, "\n", "next\n"},
      {"0x\nnext\n", kOld, ScanOutcome::kNotANumber, "\n", "next\n"},
      {"-\nnext\n", kOld, ScanOutcome::kNotANumber, "\n", "next\n"},
      {"9223372036854775808\nnext\n", kOld, ScanOutcome::kOutOfRange, "\n",
       "next\n"},
      {"-9223372036854775808\n", INT64_MIN, ScanOutcome::kStored, "", ""},
      {"", kOld, ScanOutcome::kEndOfInput, "", ""},
      {"0", 0, ScanOutcome::kStored, "", ""},
      {"+", kOld, ScanOutcome::kEndOfInput, "", ""},
      {"12", 12, ScanOutcome::kStored, "", ""},
      // Kept: the g, the 2.
      {"0xFFg\n", 255, ScanOutcome::kExtraText, "g", "\n"},
      {"0b12\n", 1, ScanOutcome::kExtraText, "2", "\n"},
  };
  for (const NumberCase& c : cases) {
    Input in(c.input);
    int64_t target = kOld;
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
  EXPECT_EQ(ScanWord(in.input(), &word), ScanOutcome::kExtraText);
  EXPECT_EQ(ScanWord(in.input(), &word), ScanOutcome::kStored);
  EXPECT_EQ(word, "world");
  EXPECT_EQ(ScanNumber(in.input(), &number), ScanOutcome::kExtraText);
  EXPECT_EQ(number, 2);
  EXPECT_EQ(ScanWord(in.input(), &word), ScanOutcome::kStored);
  EXPECT_EQ(word, "bob");
  EXPECT_EQ(ScanNumber(in.input(), &number), ScanOutcome::kExtraText);
  EXPECT_EQ(ScanWord(in.input(), &word), ScanOutcome::kStored);
  EXPECT_EQ(word, "abc");
  EXPECT_EQ(ScanNumber(in.input(), &number), ScanOutcome::kNotANumber);
  EXPECT_EQ(ScanWord(in.input(), &word), ScanOutcome::kStored);
  EXPECT_EQ(word, "abc");
  // The kept line feed ends the next read's line.
  EXPECT_EQ(ScanNumber(in.input(), &number), ScanOutcome::kNotANumber);
  EXPECT_EQ(ScanWord(in.input(), &word), ScanOutcome::kEmptyLine);
  EXPECT_EQ(ScanWord(in.input(), &word), ScanOutcome::kStored);
  EXPECT_EQ(word, "next");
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
  big[1000] = '\0';
  big[2000] = '\xff';
  Input in("  " + big + " tail\n");
  std::string word;
  EXPECT_EQ(ScanWord(in.input(), &word), ScanOutcome::kExtraText);
  std::string expected = big;
  expected.replace(2000, 1, "\xef\xbf\xbd");
  EXPECT_EQ(word.size(), expected.size());
  EXPECT_TRUE(word == expected);
  EXPECT_EQ(in.Kept(), "t");
  EXPECT_EQ(in.Rest(), "ail\n");
}

TEST(ScanWord, LineOfBlanksOnlyIsEmpty) {
  std::string blanks;
  for (int i = 0; i < 100000; ++i) blanks += i % 2 ? " " : "\u3000";
  Input in(blanks + "\nnext\n");
  std::string word = "kept";
  EXPECT_EQ(ScanWord(in.input(), &word), ScanOutcome::kEmptyLine);
  EXPECT_EQ(word, "kept");
  EXPECT_EQ(in.Rest(), "next\n");
}

}  // namespace
