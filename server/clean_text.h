#ifndef CHAT_SERVER_CLEAN_TEXT_H_
#define CHAT_SERVER_CLEAN_TEXT_H_

#include <string>
#include <string_view>

/// Makes bytes from one user fit for other users' terminals: the result
/// is valid UTF-8 without control characters (C0 but the tab, DEL, C1).
/// Each control character and each maximal invalid UTF-8 subpart becomes
/// U+FFFD; everything else is kept byte for byte.
std::string CleanText(std::string_view bytes);

#endif  // CHAT_SERVER_CLEAN_TEXT_H_
