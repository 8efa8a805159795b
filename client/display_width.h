#ifndef CHAT_CLIENT_DISPLAY_WIDTH_H_
#define CHAT_CLIENT_DISPLAY_WIDTH_H_

#include <string_view>

/// How many terminal columns a character takes: 2 for CJK, fullwidth
/// forms and emoji, 0 for combining marks and other characters drawn on
/// the one before, 1 for the rest. Controls take 0: the input line never
/// shows them, and the output passes only those it means to obey.
int CharWidth(char32_t c);

/// The columns that a run of characters takes on one row.
int TextWidth(std::u32string_view text);

#endif  // CHAT_CLIENT_DISPLAY_WIDTH_H_
