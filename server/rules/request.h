#ifndef CHAT_SERVER_RULES_REQUEST_H_
#define CHAT_SERVER_RULES_REQUEST_H_

#include <string>
#include <string_view>

/// One request line, read: what a user asks of the room.
struct Request {
  enum Kind {
    kNone,        ///< an empty line: nothing to do
    kPublic,      ///< anything that is none of the others: `text`
    kWho,         ///< "who"
    kRename,      ///< "rename|NAME": `name`, all after the first "|",
                  ///< as sent: NameProblem() judges it
    kPrivate,     ///< "to|NAME|MESSAGE": `name`, `text`, split at the
                  ///< first two "|"
    kBadPrivate,  ///< "to|" with no second "|"
  };
  Kind kind = kNone;
  std::string name;
  std::string text;
  bool operator==(const Request&) const = default;
};

/// Reads one request line, without its line ending. The line is made fit
/// for other users' terminals (CleanText) first, so every field is too,
/// but for the name of a rename, which is kept as sent for the naming
/// rules to judge. Requests are case-sensitive: "WHO" is a public line.
Request ParseRequest(std::string_view line);

#endif  // CHAT_SERVER_RULES_REQUEST_H_
