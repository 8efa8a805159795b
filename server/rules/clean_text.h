#ifndef CHAT_SERVER_RULES_CLEAN_TEXT_H_
#define CHAT_SERVER_RULES_CLEAN_TEXT_H_

#include <string>
#include <string_view>

/// Makes bytes from one user fit for other users' terminals: the result
/// is valid UTF-8 without control characters (C0 but the tab, DEL, C1),
/// bidirectional controls (U+202A to U+202E, U+2066 to U+2069) or line
/// and paragraph separators (U+2028, U+2029). Each of those and each
/// maximal invalid UTF-8 subpart becomes U+FFFD; everything else is kept
/// byte for byte.
std::string CleanText(std::string_view bytes);

#endif  // CHAT_SERVER_RULES_CLEAN_TEXT_H_
