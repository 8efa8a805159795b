#ifndef CHAT_BASE_FIND_PROGRAM_H_
#define CHAT_BASE_FIND_PROGRAM_H_

#include <string>
#include <string_view>

/// The path of the executable `name` in the first folder of PATH that
/// holds one (an empty entry is the current folder; no PATH at all is
/// "/usr/bin:/bin"), or "" when there is none.
std::string FindProgram(std::string_view name);

#endif  // CHAT_BASE_FIND_PROGRAM_H_
