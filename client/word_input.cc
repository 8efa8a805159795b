// Word input: ScanWord, ScanNumber and ScanLine.
//
// A descriptor is read one byte per system call and never ahead, so a
// line's unread rest stays in it for the next read, or for another
// process that shares it. What a read has taken and not used (the one
// character it looked at behind a value, and the bytes behind a bad
// lead) stays in the WordInput for the next read; nothing else of a read
// outlives it.

#include "client/word_input.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/integer_literal.h"
#include "base/utf8.h"

namespace {

constexpr char32_t kEnd = 0xFFFFFFFF;    // end of input
constexpr char32_t kError = 0xFFFFFFFE;  // the input reported an error
constexpr char32_t kReplacement = 0xFFFD;
constexpr char32_t kLineFeed = '\n';

// A read delivers at most this many characters, then acts as at the end
// of input: an endless line cannot make one read run forever.
constexpr int64_t kCharacterLimit = int64_t{1} << 30;

std::string_view View(const std::array<unsigned char, 4>& seq, int n) {
  return {reinterpret_cast<const char*>(seq.data()), static_cast<size_t>(n)};
}

}  // namespace

// The reading state of one read, over the state its input carries.
class WordReader {
 public:
  explicit WordReader(WordInput* input) : input_(*input) {}

  // The next character, kEnd at the end of input, kError on an error.
  char32_t Get() {
    if (end_seen_ || count_ >= kCharacterLimit) return kEnd;
    if (input_.kept_) {
      ++count_;
      return *std::exchange(input_.kept_, std::nullopt);
    }
    std::array<unsigned char, 4> seq;
    int taken = TakeByte(&seq[0]);
    if (taken == 0) {
      end_seen_ = true;
      return kEnd;
    }
    if (taken < 0) return kError;
    int n = 1;
    while (utf8::IsProperBeginning(View(seq, n))) {
      taken = TakeByte(&seq[n]);
      if (taken < 0) return kError;
      if (taken == 0) break;  // ends the sequence, not the read
      ++n;
    }
    ++count_;
    utf8::Decoded d = utf8::Decode(View(seq, n));
    if (d.kind == utf8::Decoded::kValid && d.length == n) return d.code_point;
    // Every byte behind the bad lead gets decoded afresh, so each byte
    // that belongs to no well-formed sequence becomes one U+FFFD.
    Hold(seq.data() + 1, n - 1);
    return kReplacement;
  }

  // Makes `c`, the character just delivered, the next one again: for
  // this read, or for the next one if this one ends first.
  void PutBack(char32_t c) {
    input_.kept_ = c;
    --count_;
  }

 private:
  // Takes one byte, held-over bytes first: 1, 0 at the end, -1 on error.
  int TakeByte(unsigned char* byte) {
    auto& held = input_.held_;
    if (input_.held_count_ > 0) {
      *byte = held[0];
      std::copy(held.begin() + 1, held.begin() + input_.held_count_,
                held.begin());
      --input_.held_count_;
      return 1;
    }
    return input_.source_->TakeByte(byte);
  }

  // Puts `bytes` in front of the held-over bytes.
  void Hold(const unsigned char* bytes, int n) {
    auto& held = input_.held_;
    std::copy_backward(held.begin(), held.begin() + input_.held_count_,
                       held.begin() + input_.held_count_ + n);
    std::copy(bytes, bytes + n, held.begin());
    input_.held_count_ += n;
  }

  WordInput& input_;
  int64_t count_ = 0;
  bool end_seen_ = false;
};

namespace {

// Skips blanks up to the first other character, which is put back.
// Gives an outcome if the read ends here.
std::optional<ScanOutcome> SkipBlanks(WordReader& in) {
  for (;;) {
    char32_t c = in.Get();
    if (c == kError) return ScanOutcome::kStreamError;
    if (c == kEnd) return std::nullopt;
    if (c == kLineFeed) return ScanOutcome::kEmptyLine;
    if (!utf8::IsBlank(c)) {
      in.PutBack(c);
      return std::nullopt;
    }
  }
}

// Whether anything but the end of input follows; a stream error or the
// end of input gives the outcome to end the read with.
std::optional<ScanOutcome> ExpectValue(WordReader& in) {
  char32_t c = in.Get();
  if (c == kError) return ScanOutcome::kStreamError;
  if (c == kEnd) return ScanOutcome::kEndOfInput;
  in.PutBack(c);
  return std::nullopt;
}

// Reads to the line's end behind a stored value. The first character
// that is not a blank begins the next value: it is kept for the next
// read.
ScanOutcome CheckLineEnd(WordReader& in) {
  for (;;) {
    char32_t c = in.Get();
    if (c == kError) return ScanOutcome::kStreamError;
    if (c == kEnd || c == kLineFeed) return ScanOutcome::kStored;
    if (!utf8::IsBlank(c)) {
      in.PutBack(c);
      return ScanOutcome::kExtraText;
    }
  }
}

// The digits a number may continue with, chosen by its prefix.
enum class Digits { kBinary, kOctal, kDecimal, kHex };

bool InSet(Digits set, char32_t c) {
  if (c == '_') return true;
  switch (set) {
    case Digits::kBinary:
      return c == '0' || c == '1';
    case Digits::kOctal:
      return c >= '0' && c <= '7';
    case Digits::kDecimal:
      return c >= '0' && c <= '9';
    case Digits::kHex:
      return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') ||
             (c >= 'A' && c <= 'F');
  }
  return false;
}

}  // namespace

std::string WordInput::Kept() const {
  std::string kept;
  if (kept_) utf8::Append(&kept, *kept_);
  kept.append(held_.begin(), held_.begin() + held_count_);
  return kept;
}

const char* ScanOutcomeName(ScanOutcome outcome) {
  switch (outcome) {
    case ScanOutcome::kStored:
      return "stored";
    case ScanOutcome::kExtraText:
      return "extra text";
    case ScanOutcome::kEmptyLine:
      return "empty line";
    case ScanOutcome::kEndOfInput:
      return "end of input";
    case ScanOutcome::kNotANumber:
      return "not a number";
    case ScanOutcome::kOutOfRange:
      return "out of range";
    case ScanOutcome::kStreamError:
      return "stream error";
  }
  return "?";
}

ScanOutcome ScanWord(WordInput* input, std::string* target) {
  WordReader in(input);
  if (auto outcome = SkipBlanks(in)) return *outcome;
  if (auto outcome = ExpectValue(in)) return *outcome;
  std::string word;
  for (;;) {
    char32_t c = in.Get();
    if (c == kError) return ScanOutcome::kStreamError;
    if (c == kEnd) break;
    if (utf8::IsBlank(c)) {
      in.PutBack(c);
      break;
    }
    utf8::Append(&word, c);
  }
  *target = std::move(word);
  return CheckLineEnd(in);
}

ScanOutcome ScanNumber(WordInput* input, int64_t* target) {
  WordReader in(input);
  if (auto outcome = SkipBlanks(in)) return *outcome;
  if (auto outcome = ExpectValue(in)) return *outcome;
  std::string text;

  char32_t c = in.Get();  // a character is there: ExpectValue saw it
  if (c == '+' || c == '-') {
    text.push_back(static_cast<char>(c));
  } else {
    in.PutBack(c);
  }

  Digits set = Digits::kDecimal;
  bool seen_digit = false;
  c = in.Get();
  if (c == '0') {
    text.push_back('0');
    seen_digit = true;
    set = Digits::kOctal;  // a bare leading 0 means octal
    c = in.Get();
    if (c == 'b' || c == 'B') set = Digits::kBinary;
    if (c == 'x' || c == 'X') set = Digits::kHex;
    if (c == 'b' || c == 'B' || c == 'o' || c == 'O' || c == 'x' || c == 'X') {
      text.push_back(static_cast<char>(c));
      c = in.Get();
    }
  }
  // `c` is the first character behind the prefix, not yet looked at.
  if (!seen_digit) {
    if (c == kError) return ScanOutcome::kStreamError;
    if (c == kEnd) return ScanOutcome::kEndOfInput;
    if (!InSet(set, c)) {
      in.PutBack(c);  // kept for the next read
      return ScanOutcome::kNotANumber;
    }
  }
  while (c != kEnd && InSet(set, c)) {
    text.push_back(static_cast<char>(c));
    c = in.Get();
  }
  if (c == kError) return ScanOutcome::kStreamError;
  // The line-end check looks at it again; a refused literal leaves it to
  // the next read.
  if (c != kEnd) in.PutBack(c);

  int64_t value;
  switch (ParseIntegerLiteral(text, &value)) {
    case LiteralError::kNone:
      break;
    case LiteralError::kSyntax:
      return ScanOutcome::kNotANumber;
    case LiteralError::kRange:
      return ScanOutcome::kOutOfRange;
  }
  *target = value;
  return CheckLineEnd(in);
}

ScanOutcome ScanLine(WordInput* input, std::string* target) {
  WordReader in(input);
  if (auto outcome = SkipBlanks(in)) return *outcome;
  if (auto outcome = ExpectValue(in)) return *outcome;
  std::string line;
  size_t kept = 0;  // the length without the blanks at its end
  for (;;) {
    char32_t c = in.Get();
    if (c == kError) return ScanOutcome::kStreamError;
    if (c == kEnd || c == kLineFeed) break;
    utf8::Append(&line, c);
    if (!utf8::IsBlank(c)) kept = line.size();
  }
  line.resize(kept);
  *target = std::move(line);
  return ScanOutcome::kStored;
}
