// The operator's command lines, read into commands or refused.

#include "server/control/control_command.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "server/control/duration.h"

namespace {

// The command as one line of text, every field that was set.
std::string Describe(const ControlCommand& c) {
  // Indexed by ControlCommand::Kind, so the names must stand in the order of the enum; a new kind
  // needs its name at the same place.
  static const char* const kNames[] = {"users", "kick", "ban", "unban",
                                       "bans",  "mute", "say", "stats"};
  std::string out = kNames[c.kind];
  // Fields are shown whatever the verb, so one that a command should not have set appears in the
  // text and fails the comparison.
  if (!c.pattern.empty()) out += " pattern=" + c.pattern;
  if (!c.name.empty()) out += " name=" + c.name;
  if (c.mask) out += " mask=" + c.mask->Text();
  if (c.duration) out += " for=" + DurationText(*c.duration);
  // The brackets make blanks at either end visible, which shows whether the text was trimmed.
  if (!c.text.empty()) out += " text=[" + c.text + "]";
  return out;
}

// Compares whole lines, errors included, so a change in the wording of a message has to be made
// here too.
TEST(ControlCommand, Parse) {
  struct Case {
    std::string line;
    std::string expected;  // Describe(), or "error: " and the message
  };
  const std::vector<Case> cases = {
      {"users", "users"},
      {"users car*", "users pattern=car*"},
      {"users\r", "users"},
      {"  users  \t", "users"},
      {"users a b", "error: usage: users [PATTERN]"},
      {"kick carol", "kick name=carol"},
      {"kick carol  spamming the room ",
       "kick name=carol text=[spamming the room]"},
      {"kick", "error: usage: kick NAME [REASON]"},
      {"ban 192.0.2.7", "ban mask=192.0.2.7"},
      {"ban 192.0.2.7/24 12h", "ban mask=192.0.2.0/24 for=12h"},
      {"ban 2001:db8::/32 7d abuse again",
       "ban mask=2001:db8::/32 for=7d text=[abuse again]"},
      {"ban 192.0.2.7 spam bot", "ban mask=192.0.2.7 text=[spam bot]"},
      {"ban 192.0.2.7 30x spam",
       "error: bad duration \"30x\": a whole number and s, m, h or d, such "
       "as 30m, 12h or 7d"},
      {"ban 192.0.2.7 0m",
       "error: bad duration \"0m\": a whole number and "
       "s, m, h or d, such as 30m, 12h or 7d"},
      {"ban carol 1h",
       "error: bad address: not an IPv4 or IPv6 address: carol"},
      {"ban 192.0.2.7/40",
       "error: bad address: prefix length over 32 in 192.0.2.7/40"},
      {"ban", "error: usage: ban ADDRESS[/PREFIX] [DURATION] [REASON]"},
      {"unban 192.0.2.0/24", "unban mask=192.0.2.0/24"},
      {"unban", "error: usage: unban ADDRESS[/PREFIX]"},
      {"unban 192.0.2.0/24 now", "error: usage: unban ADDRESS[/PREFIX]"},
      {"unban ::1/200",
       "error: bad address: prefix length over 128 in ::1/200"},
      {"bans", "bans"},
      {"bans all", "error: usage: bans"},
      {"mute carol 30m", "mute name=carol for=30m"},
      {"mute carol", "error: usage: mute NAME DURATION"},
      {"mute carol 30m more", "error: usage: mute NAME DURATION"},
      {"mute carol soon",
       "error: bad duration \"soon\": a whole number and "
       "s, m, h or d, such as 30m, 12h or 7d"},
      {"say back in five  minutes", "say text=[back in five  minutes]"},
      {"say", "error: usage: say TEXT"},
      {"say   ", "error: usage: say TEXT"},
      {"stats", "stats"},
      {"stats now", "error: usage: stats"},
      {"", "error: empty command"},
      {" \t ", "error: empty command"},
      {"USERS",
       "error: unknown command \"USERS\": the commands are users, "
       "kick, ban, unban, bans, mute, say and stats"},
      {"shutdown",
       "error: unknown command \"shutdown\": the commands are "
       "users, kick, ban, unban, bans, mute, say and stats"},
      {"say hi\x1b[2J", "error: control characters in the command"},
      {std::string("say a\0b", 7), "error: control characters in the command"},
      {"say \x7f", "error: control characters in the command"},
  };
  for (const Case& c : cases) {
    // A new command for each line, so that no field of the one before can show.
    ControlCommand command;
    Status s = ParseControlCommand(c.line, &command);
    // The fields are described only on success, since a refused line may leave some of them set.
    EXPECT_EQ(s.ok() ? Describe(command) : "error: " + s.message(), c.expected)
        << "\"" << c.line << "\"";
  }
}

// The pattern has to cover the whole name, from first byte to last: "car*" does not fit "oscar",
// nor "carol" fit "carola".
TEST(ControlCommand, PatternMatches) {
  struct Case {
    std::string pattern, name;
    bool matches;
  };
  // The empty pattern fits only the empty name, so listing everybody for an empty ControlCommand
  // pattern has to be settled before this match. In "a*b*c" against "aXbYbZc" the first star takes
  // X and the second YbZ; without the final c the second star runs to the end of the name and the
  // pattern is left unfinished. The two-byte "é" fits one '?', not two.
  const std::vector<Case> cases = {
      {"", "", true},
      {"", "carol", false},
      {"*", "", true},
      {"*", "carol", true},
      {"carol", "carol", true},
      {"carol", "carola", false},
      {"car*", "carol", true},
      {"car*", "car", true},
      {"car*", "oscar", false},
      {"*ol", "carol", true},
      {"*a*o*", "carol", true},
      {"*a*o*", "carl", false},
      {"c?rol", "carol", true},
      {"c?rol", "crol", false},
      {"?", "é", true},  // one character, two bytes
      {"??", "é", false},
      {"a*b*c", "aXbYbZc", true},
      {"a*b*c", "aXbYbZ", false},
      {"**", "x", true},
  };
  for (const Case& c : cases) {
    // Pattern and name are printed on failure, as the two booleans alone would not tell which row
    // it was.
    EXPECT_EQ(PatternMatches(c.pattern, c.name), c.matches)
        << c.pattern << " " << c.name;
  }
}

}  // namespace
