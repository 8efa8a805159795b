#ifndef CHAT_TESTSUPPORT_ESCAPE_H_
#define CHAT_TESTSUPPORT_ESCAPE_H_

#include <string>
#include <string_view>

/// Printable form of bytes for failure messages: the line feed as \n, the
/// backslash doubled, other controls and non-ASCII bytes as \xHH.
std::string Escape(std::string_view bytes);

#endif  // CHAT_TESTSUPPORT_ESCAPE_H_
