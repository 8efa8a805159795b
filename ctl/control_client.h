#ifndef CHAT_CTL_CONTROL_CLIENT_H_
#define CHAT_CTL_CONTROL_CLIENT_H_

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "base/status.h"

/// Where the server's packaged service listens for its operator: its
/// runtime directory.
inline constexpr char kDefaultControlPath[] = "/run/chat-server/control";

/// The command line sent for chat-server-ctl's arguments: the words joined
/// by spaces ("kick", "carol", "spamming the room" become "kick carol
/// spamming the room"). Refuses no words at all, and a word holding a
/// line feed, carriage return or NUL, which would end the line early.
Status CommandLineOf(const std::vector<std::string_view>& words,
                     std::string* line);

/// The server's answer to one command.
struct ServerAnswer {
  std::string rows;   ///< every row, each ending in a line feed
  bool ok = false;    ///< the final line was "ok"
  std::string error;  ///< else the final line's text after "error: "
};

/// Sends `line` to the control socket at `path` and reads the answer up
/// to its final line, all within `timeout`. A failure to connect, a
/// connection closed early and the time running out are errors.
Status AskServer(const std::string& path, const std::string& line,
                 std::chrono::seconds timeout, ServerAnswer* answer);

#endif  // CHAT_CTL_CONTROL_CLIENT_H_
