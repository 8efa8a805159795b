#ifndef CHAT_BASE_QUOTE_H_
#define CHAT_BASE_QUOTE_H_

#include <string>
#include <string_view>

/// Puts `text` between double quotes the way a reader can retype it:
/// a backslash before '"' and '\\', \a \b \f \n \r \t \v for those
/// controls, \xNN for other ASCII controls, DEL and for each byte that is
/// not valid UTF-8, \uNNNN or \UNNNNNNNN for other characters that are not
/// printable; printable characters (UTF-8) as they are.
std::string Quote(std::string_view text);

#endif  // CHAT_BASE_QUOTE_H_
