#ifndef CHAT_SERVER_RULES_NAMES_H_
#define CHAT_SERVER_RULES_NAMES_H_

#include <functional>
#include <string>
#include <string_view>
#include <vector>

/// The longest name a user may choose, in code points.
inline constexpr size_t kMaxNameLength = 32;
/// Longer than any name, chosen (at most 4 bytes a code point) or given
/// after an address: text this long is compared as it is.
inline constexpr size_t kMaxKeyedBytes = 4 * kMaxNameLength + 64;

/// Why `name`, as the user sent it, cannot be chosen, as told to the
/// user in one line without its line feed; empty when it can. A chosen
/// name is 1 to kMaxNameLength code points of valid UTF-8 that holds no
/// "|" (to| could never reach it), no ":" (the address names that the
/// server gives hold one, so nobody can take a newcomer's), no blank of
/// any kind nor a character drawn as one (it could not be typed as one
/// word), no control, format or private-use character (invisible, or
/// drawn differently everywhere), no unassigned code point (its look may
/// change with a later Unicode) and no "(private)" (a public line would
/// pass for a private one); it does not start with a combining mark. The
/// same holds for the forms it is compared by: no full-width or
/// look-alike colon either.
std::string NameProblem(std::string_view name);

/// What a shared room claims a name under: its NFKC case fold, then its
/// confusable skeleton (Unicode's UTS #39), without combining marks.
/// "Bob", "bob", full-width "ｂｏｂ", "b0b" and "bob" with a line below
/// have one key; so have "alice" and "аlice" with a Cyrillic а, and
/// "a1ice". Address names (with a colon, which no chosen name holds in
/// any form) are only case-folded; text that is not valid UTF-8, or
/// longer than kMaxKeyedBytes, is its own key.
std::string NameKey(std::string_view name);

/// Every key of `name`, NameKey() first: also its skeleton taken before
/// the case is folded, so that "aIice", whose capital I passes for an l,
/// is "alice". Two names are the same when they share a key.
std::vector<std::string> NameKeys(std::string_view name);

/// `base` if it is free, else the first free of `base#2`, `base#3`...:
/// how a newcomer is named after an address that somebody has taken. An
/// empty name is never free.
std::string FreeName(const std::string& base,
                     const std::function<bool(const std::string&)>& taken);

#endif  // CHAT_SERVER_RULES_NAMES_H_
