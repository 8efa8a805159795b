#include "client/typed_input.h"

#include <string>
#include <vector>

#include "base/utf8.h"
#include "client/byte_source.h"
#include "client/word_input.h"
#include "gtest/gtest.h"
#include "testsupport/escape.h"
#include "testsupport/word_input_cases.h"

namespace {

// Word input reading what was typed; once all of it is read, the input
// ends, as a file does.
class TypedSource final : public ByteSource {
 public:
  explicit TypedSource(TypedInput* typed) : typed_(*typed) {}
  int TakeByte(unsigned char* byte) override {
    return typed_.HasInput() ? typed_.TakeByte(byte) : 0;
  }

 private:
  TypedInput& typed_;
};

// Whether `input` can be typed: whole lines of text, or nothing at all
// (which ^D types). Controls other than the line feed and the tab are
// keys at the input line, not text, and a line only reaches word input
// once Enter commits it.
bool Typeable(std::string_view input) {
  if (!input.empty() && input.back() != '\n') return false;
  while (!input.empty()) {
    utf8::Decoded d = utf8::Decode(input);
    if (d.kind != utf8::Decoded::kValid) return false;
    char32_t c = d.code_point;
    if ((c < 0x20 && c != '\n' && c != '\t') || (c >= 0x7F && c < 0xA0)) {
      return false;
    }
    input.remove_prefix(d.length);
  }
  return true;
}

// Three ways to type the same lines: key by key; each line backwards,
// every character inserted at its start with Home; and as one paste.
enum class Typing { kForwards, kBackwards, kPasted };

std::string Keys(std::string_view input, Typing typing) {
  if (input.empty()) return "\x04";
  if (typing == Typing::kPasted) {
    return "\x1b[200~" + std::string(input) + "\x1b[201~";
  }
  std::string keys;
  while (!input.empty()) {
    size_t end = input.find('\n');
    std::string_view line = input.substr(0, end);
    input.remove_prefix(end + 1);
    if (typing == Typing::kForwards) {
      keys.append(line);
    } else {
      std::vector<std::string_view> characters;
      while (!line.empty()) {
        int n = utf8::Decode(line).length;
        characters.push_back(line.substr(0, n));
        line.remove_prefix(n);
      }
      for (auto c = characters.rbegin(); c != characters.rend(); ++c) {
        keys.append(*c).append("\x01");
      }
    }
    keys.append("\r");
  }
  return keys;
}

// What is left of the typed lines once a read is done.
std::string Rest(TypedInput* typed) {
  std::string rest;
  unsigned char byte;
  while (typed->HasInput()) {
    if (typed->TakeByte(&byte) == 1) rest.push_back(static_cast<char>(byte));
  }
  return rest;
}

constexpr Typing kTypings[] = {Typing::kForwards, Typing::kBackwards,
                               Typing::kPasted};

TEST(TypedInput, WordTablesHoldForTypedLines) {
  int typed_rows = 0;
  for (const WordCase& c : WordCases()) {
    if (!Typeable(c.input)) continue;
    ++typed_rows;
    for (Typing typing : kTypings) {
      TypedInput typed(80);
      std::string echo;
      typed.Type(Keys(c.input, typing), &echo);
      TypedSource source(&typed);
      WordInput input(&source);
      std::string target = kUnchangedWord;
      ScanOutcome outcome = ScanWord(&input, &target);
      SCOPED_TRACE("input \"" + Escape(c.input) + "\" typing " +
                   std::to_string(static_cast<int>(typing)));
      EXPECT_EQ(Escape(target), Escape(c.target));
      EXPECT_STREQ(ScanOutcomeName(outcome), ScanOutcomeName(c.outcome));
      EXPECT_EQ(Escape(input.Kept()), Escape(c.kept));
      EXPECT_EQ(Escape(Rest(&typed)), Escape(c.rest));
    }
  }
  EXPECT_GE(typed_rows, 10);  // the filter must not empty the table
}

TEST(TypedInput, NumberTablesHoldForTypedLines) {
  int typed_rows = 0;
  for (const NumberCase& c : NumberCases()) {
    if (!Typeable(c.input)) continue;
    ++typed_rows;
    for (Typing typing : kTypings) {
      TypedInput typed(80);
      std::string echo;
      typed.Type(Keys(c.input, typing), &echo);
      TypedSource source(&typed);
      WordInput input(&source);
      int64_t target = kUnchangedNumber;
      ScanOutcome outcome = ScanNumber(&input, &target);
      SCOPED_TRACE("input \"" + Escape(c.input) + "\" typing " +
                   std::to_string(static_cast<int>(typing)));
      EXPECT_EQ(target, c.target);
      EXPECT_STREQ(ScanOutcomeName(outcome), ScanOutcomeName(c.outcome));
      EXPECT_EQ(Escape(input.Kept()), Escape(c.kept));
      EXPECT_EQ(Escape(Rest(&typed)), Escape(c.rest));
    }
  }
  EXPECT_GE(typed_rows, 15);
}

// Lines, ends of input and reads in the order they were typed: a ^D
// typed after two lines ends the third read, not the first.
TEST(TypedInput, EndOfInputComesInItsPlace) {
  TypedInput typed(80);
  std::string echo;
  typed.Type(
      "one two\r\x04"
      "three\r",
      &echo);
  TypedSource source(&typed);
  WordInput input(&source);
  std::string word;
  EXPECT_EQ(ScanWord(&input, &word), ScanOutcome::kExtraText);
  EXPECT_EQ(word, "one");
  EXPECT_EQ(ScanWord(&input, &word), ScanOutcome::kStored);
  EXPECT_EQ(word, "two");
  EXPECT_EQ(ScanWord(&input, &word), ScanOutcome::kEndOfInput);
  EXPECT_EQ(ScanWord(&input, &word), ScanOutcome::kStored);
  EXPECT_EQ(word, "three");
  EXPECT_FALSE(typed.HasInput());
}

// However many keys one read of the keyboard brings, the line is drawn
// once; a committed line is left on screen as it was typed.
TEST(TypedInput, DrawsOncePerRead) {
  TypedInput typed(40);
  std::string out;
  typed.Type("hello\x7f\x7f\x7fp!", &out);
  EXPECT_EQ(Escape(out), Escape("\rhep!\x1b[K"));
  out.clear();
  typed.Type("\rnext", &out);
  EXPECT_EQ(Escape(out), Escape("\r\x1b[Khep!\n\r\x1b[K\rnext\x1b[K"));
  out.clear();
  typed.Type("\x1b[D", &out);
  typed.Type("\x1b", &out);  // a lone Esc draws nothing
  EXPECT_EQ(Escape(out), Escape("\rnext\x1b[K\r\x1b[3C"));
  EXPECT_EQ(typed.TimeoutMs(), KeyDecoder::kEscapeWaitMs);
  typed.Timeout();
  EXPECT_EQ(typed.TimeoutMs(), -1);
}

}  // namespace
