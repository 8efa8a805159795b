#ifndef CHAT_BASE_UTF8_H_
#define CHAT_BASE_UTF8_H_

#include <string>
#include <string_view>

/// UTF-8 as RFC 3629 defines it: no overlong forms, no surrogates,
/// nothing above U+10FFFF. Every unit that reads or cleans text uses
/// these, so that they all agree on what is well-formed.
namespace utf8 {

/// U+FFFD, shown in place of what cannot be decoded.
inline constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

/// The length of the sequence that `lead` begins (1 to 4), or 0 when it
/// cannot begin one (a continuation byte, C0, C1, F5 to FF).
int SequenceLength(unsigned char lead);

/// Whether `b` may stand at position `i` (1 to 3) of the sequence that
/// `lead` begins. The second byte's range narrows after E0, ED, F0 and F4.
bool Fits(unsigned char lead, int i, unsigned char b);

/// What stands at the start of a text.
struct Decoded {
  enum Kind {
    kValid,       ///< one whole sequence: `code_point`, `length` bytes
    kIncomplete,  ///< the whole text begins a sequence that it cuts off
    kInvalid,     ///< `length` bytes (at least 1) that no sequence begins
                  ///< with: the maximal subpart, one U+FFFD's worth
  };
  Kind kind;
  char32_t code_point;
  int length;
};

/// Decodes the sequence at the start of `text`, which is not empty.
Decoded Decode(std::string_view text);

/// Whether `text` is a proper beginning of one sequence: well-formed so
/// far and shorter than whole.
inline bool IsProperBeginning(std::string_view text) {
  return !text.empty() && Decode(text).kind == Decoded::kIncomplete;
}

/// Whether `c` is Unicode White_Space: the blanks that separate words.
bool IsBlank(char32_t c);

/// Appends the encoding of `c` (at most U+10FFFF) to `out`.
void Append(std::string* out, char32_t c);

}  // namespace utf8

#endif  // CHAT_BASE_UTF8_H_
