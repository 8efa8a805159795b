// The model decodes the character at every byte position of the file up
// front, from the table of well-formed UTF-8 byte ranges, since the bytes
// behind a bad lead are decoded afresh, one position further on. A read
// is then a walk over those characters. It ends on the character it kept
// for the next read, if any: the bytes from there up to the offset are
// what the input holds.

#include "fuzz/word_input_model.h"

#include <algorithm>
#include <optional>

#include "fuzz/reference_literal.h"

namespace {

constexpr char32_t kNoMore = 0x110000;  // past the end: no character's value
constexpr char32_t kReplacement = 0xFFFD;
constexpr std::string_view kReplacementBytes = "\xEF\xBF\xBD";

// The well-formed UTF-8 byte sequences, by ranges of each byte.
struct Form {
  size_t length;
  unsigned char low[4];
  unsigned char high[4];
};
constexpr Form kForms[] = {
    {1, {0x00}, {0x7F}},
    {2, {0xC2, 0x80}, {0xDF, 0xBF}},
    {3, {0xE0, 0xA0, 0x80}, {0xE0, 0xBF, 0xBF}},
    {3, {0xE1, 0x80, 0x80}, {0xEC, 0xBF, 0xBF}},
    {3, {0xED, 0x80, 0x80}, {0xED, 0x9F, 0xBF}},  // no surrogates
    {3, {0xEE, 0x80, 0x80}, {0xEF, 0xBF, 0xBF}},
    {4, {0xF0, 0x90, 0x80, 0x80}, {0xF0, 0xBF, 0xBF, 0xBF}},
    {4, {0xF1, 0x80, 0x80, 0x80}, {0xF3, 0xBF, 0xBF, 0xBF}},
    {4, {0xF4, 0x80, 0x80, 0x80}, {0xF4, 0x8F, 0xBF, 0xBF}},  // to U+10FFFF
};
// The value bits of a lead byte, by sequence length.
constexpr unsigned char kLeadBits[] = {0, 0x7F, 0x1F, 0x0F, 0x07};

// Unicode White_Space.
struct Range {
  char32_t first;
  char32_t last;
};
constexpr Range kWhiteSpace[] = {
    {0x09, 0x0D},     {0x20, 0x20},     {0x85, 0x85},     {0xA0, 0xA0},
    {0x1680, 0x1680}, {0x2000, 0x200A}, {0x2028, 0x2029}, {0x202F, 0x202F},
    {0x205F, 0x205F}, {0x3000, 0x3000},
};

bool IsWhiteSpace(char32_t c) {
  return std::any_of(std::begin(kWhiteSpace), std::end(kWhiteSpace),
                     [c](Range r) { return c >= r.first && c <= r.last; });
}

// The character at the start of `s` (not empty).
struct Decoded {
  char32_t c;
  bool whole;        // a well-formed sequence, not a replacement
  size_t length;     // bytes it stands for
  size_t looked_at;  // bytes a reader must see to know that
};

Decoded DecodeFront(std::string_view s) {
  auto byte = [s](size_t i) { return static_cast<unsigned char>(s[i]); };
  for (const Form& form : kForms) {
    if (byte(0) < form.low[0] || byte(0) > form.high[0]) continue;
    size_t fit = 1;
    while (fit < form.length && fit < s.size() && byte(fit) >= form.low[fit] &&
           byte(fit) <= form.high[fit]) {
      ++fit;
    }
    if (fit < form.length) {
      // Only the lead is replaced here; the bytes behind it start over.
      // The byte that did not fit, if any, has been seen all the same.
      return {kReplacement, false, 1, std::min(fit + 1, s.size())};
    }
    char32_t c = byte(0) & kLeadBits[form.length];
    for (size_t i = 1; i < form.length; ++i) c = c << 6 | (byte(i) & 0x3F);
    return {c, true, form.length, form.length};
  }
  return {kReplacement, false, 1, 1};  // no sequence begins with this byte
}

// The digits a number may go on with, chosen by its prefix.
constexpr std::string_view kBinary = "01_";
constexpr std::string_view kOctal = "01234567_";
constexpr std::string_view kDecimal = "0123456789_";
constexpr std::string_view kHex = "0123456789abcdefABCDEF_";

bool IsAmong(std::string_view set, char32_t c) {
  return c < 0x80 && set.find(static_cast<char>(c)) != std::string_view::npos;
}

}  // namespace

// One read: a position among the characters and the file offset, which
// grows by what looking at each character needed.
class ScanModel::Walk {
 public:
  Walk(const ScanModel& model, ScanPosition from)
      : model_(model), at_(from.at), offset_(from.offset) {}

  ScanPosition position() const { return {at_, offset_}; }

  // The character here, kNoMore at the end.
  char32_t Look() {
    if (at_ >= model_.units_.size()) return kNoMore;
    const Unit& unit = model_.units_[at_];
    offset_ = std::max(offset_, unit.read_upto);
    return unit.c;
  }

  // Moves behind the character here and gives its UTF-8 form.
  std::string_view Pass() {
    const Unit& unit = model_.units_[at_];
    std::string_view bytes = unit.whole
                                 ? model_.contents_.substr(at_, unit.next - at_)
                                 : kReplacementBytes;
    at_ = unit.next;
    return bytes;
  }

  // Passes blanks; an outcome if the read ends among them.
  std::optional<ScanOutcome> SkipBlanks() {
    for (char32_t c = Look(); c != kNoMore; c = Look()) {
      if (!IsWhiteSpace(c)) return std::nullopt;
      Pass();
      if (c == '\n') return ScanOutcome::kEmptyLine;
    }
    return ScanOutcome::kEndOfInput;
  }

  // Looks behind a stored value for the line's end, passing it. Stops on
  // a character that is not a blank: the next read's.
  ScanOutcome Behind() {
    for (char32_t c = Look(); c != kNoMore; c = Look()) {
      if (!IsWhiteSpace(c)) return ScanOutcome::kExtraText;
      Pass();
      if (c == '\n') break;
    }
    return ScanOutcome::kStored;
  }

 private:
  const ScanModel& model_;
  size_t at_;
  size_t offset_;
};

ScanModel::ScanModel(std::string_view contents) : contents_(contents) {
  units_.reserve(contents.size());
  for (size_t at = 0; at < contents.size(); ++at) {
    Decoded d = DecodeFront(contents.substr(at));
    units_.push_back({d.c, d.whole, at + d.length, at + d.looked_at});
  }
}

ScanPrediction ScanModel::Word(ScanPosition from) const {
  Walk walk(*this, from);
  ScanPrediction p;
  if (std::optional<ScanOutcome> early = walk.SkipBlanks()) {
    p.outcome = *early;
  } else {
    for (char32_t c = walk.Look(); c != kNoMore && !IsWhiteSpace(c);
         c = walk.Look()) {
      p.word += walk.Pass();
    }
    p.stores = true;
    p.outcome = walk.Behind();
  }
  p.next = walk.position();
  return p;
}

ScanPrediction ScanModel::Number(ScanPosition from) const {
  Walk walk(*this, from);
  ScanPrediction p;
  auto finish = [&](ScanOutcome outcome) {
    p.outcome = outcome;
    p.next = walk.position();
    return p;
  };
  if (std::optional<ScanOutcome> early = walk.SkipBlanks()) {
    return finish(*early);
  }

  std::string literal;
  char32_t c = walk.Look();
  if (c == '+' || c == '-') {
    literal += walk.Pass();
    c = walk.Look();
  }
  std::string_view digits = kDecimal;
  if (c == '0') {
    literal += walk.Pass();
    digits = kOctal;
    c = walk.Look();
    if (c == 'b' || c == 'B') digits = kBinary;
    if (c == 'x' || c == 'X') digits = kHex;
    if (IsAmong("bBoOxX", c)) literal += walk.Pass();
  } else if (c == kNoMore) {
    return finish(ScanOutcome::kEndOfInput);  // a sign and nothing more
  } else if (!IsAmong(digits, c)) {
    return finish(ScanOutcome::kNotANumber);
  }
  while (IsAmong(digits, walk.Look())) literal += walk.Pass();

  LiteralMeaning meaning = ReferenceLiteral(literal);
  if (meaning.error == LiteralError::kSyntax) {
    return finish(ScanOutcome::kNotANumber);
  }
  if (meaning.error == LiteralError::kRange) {
    return finish(ScanOutcome::kOutOfRange);
  }
  p.stores = true;
  p.number = meaning.value;
  return finish(walk.Behind());
}

std::string ScanModel::Kept(ScanPosition position) const {
  if (position.at >= position.offset) return "";
  const Unit& unit = units_[position.at];
  std::string kept(unit.whole
                       ? contents_.substr(position.at, unit.next - position.at)
                       : kReplacementBytes);
  kept += contents_.substr(unit.next, position.offset - unit.next);
  return kept;
}

bool IsProperWord(std::string_view word) {
  if (word.empty()) return false;
  while (!word.empty()) {
    Decoded d = DecodeFront(word);
    if (!d.whole || IsWhiteSpace(d.c)) return false;
    word.remove_prefix(d.length);
  }
  return true;
}
