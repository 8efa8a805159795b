#ifndef CHAT_TESTSUPPORT_NAME_REFUSALS_H_
#define CHAT_TESTSUPPORT_NAME_REFUSALS_H_

// The server's answers to names it refuses, as the tests of the naming
// rules and of a real server expect them, less what each names.

#include <string>

inline const std::string kBlanks = "name must not contain \"|\" or blanks: ";
inline const std::string kColon =
    "name must not contain \":\", which address names hold: ";
inline const std::string kInvisible =
    "name must not contain invisible control or format characters: ";
inline const std::string kUnassigned = "name must not contain unassigned characters: ";
inline const std::string kTooLong = "name must be at most 32 characters long";
inline const std::string kPrivateUse =
    "name must not contain private-use characters, which look different "
    "everywhere: ";
inline const std::string kShowsBlank =
    "name must not contain characters that show as blanks: ";
inline const std::string kLeadingMark = "name must not start with a combining mark: ";
inline const std::string kPrivate =
    "name must not contain \"(private)\", which private lines show: ";

#endif  // CHAT_TESTSUPPORT_NAME_REFUSALS_H_
