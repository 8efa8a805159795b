#ifndef CHAT_CLIENT_REQUESTS_H_
#define CHAT_CLIENT_REQUESTS_H_

#include <string>
#include <string_view>

/// The request lines sent to the chat server. Fields go in byte for byte:
/// nothing is escaped, so a "|" in a field is one more separator.

/// "who\n": asks for the users online.
std::string UserListQuery();

/// "to|RECIPIENT|MESSAGE\n\n": a message for one user. The only kind that
/// ends in two line feeds.
std::string PrivateRequest(std::string_view remoteName,
                           std::string_view chatMsg);

/// "rename|NAME\n": asks to be known by a new name.
std::string RenameRequest(std::string_view name);

/// "MESSAGE\n": a message for everybody, with no prefix.
std::string PublicRequest(std::string_view chatMsg);

#endif  // CHAT_CLIENT_REQUESTS_H_
