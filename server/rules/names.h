#ifndef CHAT_SERVER_RULES_NAMES_H_
#define CHAT_SERVER_RULES_NAMES_H_

#include <functional>
#include <string>
#include <string_view>

/// The longest name a user may choose, in code points.
inline constexpr size_t kMaxNameLength = 32;

/// Why `name`, as the user sent it, cannot be chosen, as told to the
/// user in one line without its line feed; empty when it can. A chosen
/// name is 1 to kMaxNameLength code points of valid UTF-8 that holds no
/// "|" (to| could never reach it), no ":" (the address names that the
/// server gives hold one, so nobody can take a newcomer's), no blank of
/// any kind (it could not be typed as one word), no control or format
/// character (invisible: "bob" and "bob" with a zero-width space would
/// look alike) and no unassigned code point (its look may change with a
/// later Unicode).
std::string NameProblem(std::string_view name);

/// What two names are compared by: their NFKC case-folded form, so that
/// "Bob", "bob" and full-width "ｂｏｂ" are one name. Text that is not
/// valid UTF-8 is its own key.
std::string NameKey(std::string_view name);

/// `base` if it is free, else the first free of `base#2`, `base#3`...:
/// how a newcomer is named after an address that somebody has taken. An
/// empty name is never free.
std::string FreeName(const std::string& base,
                     const std::function<bool(const std::string&)>& taken);

#endif  // CHAT_SERVER_RULES_NAMES_H_
