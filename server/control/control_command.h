#ifndef CHAT_SERVER_CONTROL_CONTROL_COMMAND_H_
#define CHAT_SERVER_CONTROL_CONTROL_COMMAND_H_

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "base/status.h"
#include "server/control/address_mask.h"

/// One operator's command, as read from a line of the control socket:
///
///   users [PATTERN]
///   kick NAME [REASON]
///   ban ADDRESS[/PREFIX] [DURATION] [REASON]
///   unban ADDRESS[/PREFIX]
///   bans
///   mute NAME DURATION
///   say TEXT
///   stats
///
/// Words are separated by spaces or tabs; REASON and TEXT are the rest of
/// the line.
struct ControlCommand {
  enum Kind { kUsers, kKick, kBan, kUnban, kBans, kMute, kSay, kStats };
  Kind kind = kStats;
  /// users: the names to list ('*' any run, '?' any one character);
  /// empty for everybody.
  std::string pattern;
  /// kick, mute: whom.
  std::string name;
  /// ban, unban: which addresses.
  std::optional<AddressMask> mask;
  /// ban: how long (none: until lifted); mute: how long.
  std::optional<std::chrono::seconds> duration;
  /// kick, ban: the reason given (may be empty); say: the line to send.
  std::string text;
};

/// Reads `line` (without its line feed; a carriage return before it is
/// dropped) into `*command`, or says what is wrong with it.
Status ParseControlCommand(std::string_view line, ControlCommand* command);

/// Whether `name` fits `pattern`: '*' stands for any run of bytes, '?'
/// for one character (a whole UTF-8 sequence), others for themselves.
bool PatternMatches(std::string_view pattern, std::string_view name);

#endif  // CHAT_SERVER_CONTROL_CONTROL_COMMAND_H_
