/*
 * Builds the lines said to users from the arguments alone, with no state between calls. The
 * replies hand their pieces to Line(), which joins up to three and ends them with the line feed,
 * so the pieces carry none themselves. Replies with more parts join some of them first.
 * OnlineUsers() is the exception in shape: it strings several such lines together under a heading.
 */
#include "server/rules/replies.h"

#include <cstdio>

namespace reply {
namespace {

// Shared by the replies for a rename, a private line and a public line that failed. It always
// follows a colon, hence the small first letter and no line feed.
constexpr std::string_view kOutOfTouch =
    "this server is out of touch with the rest of the room";

// Copies the pieces before it returns, so callers may pass temporaries such as
// std::to_string(limit), which live until the call is over. Pieces left out are empty and add
// nothing.
std::string Line(std::string_view a, std::string_view b = {},
                 std::string_view c = {}) {
  std::string line;
  // The 1 is for the line feed; with it the appends need not grow the string again.
  line.reserve(a.size() + b.size() + c.size() + 1);
  line.append(a).append(b).append(c).push_back('\n');
  return line;
}

// 10204 as "10,204": counts that big are read at a glance.
std::string Count(size_t n) {
  std::string digits = std::to_string(n);
  std::string text;
  for (size_t i = 0; i < digits.size(); ++i) {
    // A comma goes where the digits still to come are a multiple of three: in 10204 at i = 2, with
    // three left. `i > 0` keeps 204 from becoming ",204".
    if (i > 0 && (digits.size() - i) % 3 == 0) text.push_back(',');
    text.push_back(digits[i]);
  }
  return text;
}

}  // namespace

std::string Joined(std::string_view name) { return Line(name, " joined"); }
std::string Left(std::string_view name) { return Line(name, " left"); }
std::string Presence(size_t joined, size_t left, double seconds, size_t here) {
  char span[32];
  // %g drops needless zeros: 5.0 is written "5" and 2.5 stays "2.5".
  std::snprintf(span, sizeof span, "%g", seconds);
  return Line(Count(joined) + " joined and " + Count(left) + " left",
              " in the last " + std::string(span) + " s; ",
              Count(here) + " here");
}
std::string Renamed(std::string_view old, std::string_view name) {
  return Line(old, " is now ", name);
}
std::string YouAreNow(std::string_view name) {
  return Line("you are now ", name);
}
std::string YouAreAlready(std::string_view name) {
  return Line("you are already ", name);
}
std::string Public(std::string_view from, std::string_view text) {
  return Line(from, ": ", text);
}
std::string Private(std::string_view from, std::string_view text) {
  return Line(from, " (private): ", text);
}
std::string OnlineUsers(const std::vector<std::string>& names) {
  // The heading does not pass through Line(), so it brings its own line feed. With no names it is
  // the whole answer.
  std::string text = "online users:\n";
  for (const std::string& name : names) text += Line(name);
  return text;
}

std::string NoSuchUser(std::string_view name) {
  return Line("no such user: ", name);
}
std::string PrivateNeedsName() {
  return Line("private message needs a user name");
}
std::string PrivateUsage() { return Line("usage: to|NAME|MESSAGE"); }
std::string NameTaken(std::string_view name) {
  return Line("name ", name, " is taken");
}
std::string NameRefused(std::string_view problem) { return Line(problem); }
std::string LineTooLong(size_t limit) {
  return Line("line too long (over ", std::to_string(limit),
              " bytes); dropped");
}

std::string ServerFull() { return Line("server full"); }
std::string TooManyFromAddress() {
  return Line("too many connections from your address");
}
std::string TooOftenFromAddress() {
  return Line(
      "too many connections from your address lately; try again in "
      "a few minutes");
}
std::string ShuttingDown() { return Line("server shutting down"); }
std::string Disconnected(std::string_view why) {
  return Line("disconnected: ", why);
}
std::string Kicked(std::string_view reason) {
  // Without a reason the colon goes as well, so the line does not end in an empty ": ".
  return reason.empty() ? Line("disconnected by an operator")
                        : Line("disconnected by an operator: ", reason);
}
std::string Banned(std::string_view reason) {
  return reason.empty() ? Line("banned") : Line("banned: ", reason);
}
std::string FromOperator(std::string_view text) {
  return Line("server: ", text);
}

std::string RenameOutOfTouch() {
  return Line("name not changed: ", kOutOfTouch, "; try again later");
}
std::string PrivateOutOfTouch(std::string_view name) {
  // Four parts for Line()'s three places, so the name is joined into the first; it is made a
  // string because + does not join a literal and a string_view.
  return Line("not sent to " + std::string(name) + ": ", kOutOfTouch);
}
std::string NotSent() {
  return Line("not sent to users on other servers: ", kOutOfTouch);
}
std::string LinesMissed() {
  return Line(
      "some lines were missed while this server was out of touch with the "
      "rest of the room");
}
std::string RenameUnderWay() {
  return Line("name not changed: your last rename is still under way");
}
std::string NameLost(std::string_view old) {
  return Line("your name ", old,
              " belongs to another user of the room now; you are named "
              "after your address instead");
}

}  // namespace reply
