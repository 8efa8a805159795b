#ifndef CHAT_SERVER_RULES_REPLIES_H_
#define CHAT_SERVER_RULES_REPLIES_H_

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

/// Every line the server says to users, each written here once, line
/// feed included, whichever room says it.
namespace reply {

std::string Joined(std::string_view name);
/// The comings and goings of a big room over the last `seconds`, in one
/// line: "12 joined and 30 left in the last 5 s; 10,204 here".
std::string Presence(size_t joined, size_t left, double seconds, size_t here);
std::string Left(std::string_view name);
/// To the others: "OLD is now NAME".
std::string Renamed(std::string_view old, std::string_view name);
/// To the user renamed.
std::string YouAreNow(std::string_view name);
std::string YouAreAlready(std::string_view name);
std::string Public(std::string_view from, std::string_view text);
std::string Private(std::string_view from, std::string_view text);
/// The answer to "who": a heading, then one name a line.
std::string OnlineUsers(const std::vector<std::string>& names);

std::string NoSuchUser(std::string_view name);
std::string PrivateNeedsName();
std::string PrivateUsage();
std::string NameTaken(std::string_view name);
/// Why a name was refused (see NameProblem), as a line.
std::string NameRefused(std::string_view problem);
std::string LineTooLong(size_t limit);

/// To a newcomer turned away.
std::string ServerFull();
std::string TooManyFromAddress();
/// Its address has come too often lately.
std::string TooOftenFromAddress();
/// To everybody when the server stops.
std::string ShuttingDown();
/// The last line to a client the server ends, with why.
std::string Disconnected(std::string_view why);
/// The last line to a user an operator kicks, with the reason if given.
std::string Kicked(std::string_view reason);
/// The one line to a client a ban keeps out, with the reason if given.
std::string Banned(std::string_view reason);
/// An operator's line to everybody.
std::string FromOperator(std::string_view text);

// A room shared with other servers.

/// A rename or a private line to another server's user while this one
/// cannot reach the others, or while the shared store refuses changes.
std::string RenameOutOfTouch();
std::string PrivateOutOfTouch(std::string_view name);
/// A public line that could not reach the other servers in time.
std::string NotSent();
/// To everybody: lines from the other servers were lost to this one.
std::string LinesMissed();
std::string RenameUnderWay();
/// A user's name went to another server's user while this one was cut
/// off; the user is renamed after its address.
std::string NameLost(std::string_view old);

}  // namespace reply

#endif  // CHAT_SERVER_RULES_REPLIES_H_
