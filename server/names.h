#ifndef CHAT_SERVER_NAMES_H_
#define CHAT_SERVER_NAMES_H_

#include <functional>
#include <string>
#include <string_view>

/// Why `name` cannot be chosen, as told to the user; empty when it can.
/// A name with "|" could never be reached by "to|", and one with blanks
/// could not be typed as one word.
std::string NameProblem(std::string_view name);

/// `base` if it is free, else the first free of `base#2`, `base#3`...:
/// how a newcomer is named after an address that somebody has taken. An
/// empty name is never free.
std::string FreeName(const std::string& base,
                     const std::function<bool(const std::string&)>& taken);

#endif  // CHAT_SERVER_NAMES_H_
