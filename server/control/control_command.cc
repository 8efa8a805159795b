/*
 * Reads an operator's line into a ControlCommand and matches names against a pattern.
 * ParseControlCommand refuses control characters, takes the verb, then lets the verb's branch peel
 * off its words with NextWord; what is left is free text for kick, ban and say, and a usage error
 * for the others. After an error `*command` may hold part of the command, so callers must go by
 * the Status.
 */
#include "server/control/control_command.h"

#include <vector>

#include "server/control/duration.h"

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Splits off the first word of `*rest`, leaving the rest without the
// blanks before it.
std::string_view NextWord(std::string_view* rest) {
  // An empty word means that no words are left. From "  kick carol  spam" this returns "kick" and
  // leaves "carol  spam".
  size_t start = 0;
  while (start < rest->size() && IsBlank((*rest)[start])) ++start;
  size_t end = start;
  while (end < rest->size() && !IsBlank((*rest)[end])) ++end;
  std::string_view word = rest->substr(start, end - start);
  // The blanks after the word go too, so that an empty rest is enough to show that nothing
  // follows.
  size_t next = end;
  while (next < rest->size() && IsBlank((*rest)[next])) ++next;
  *rest = rest->substr(next);
  return word;
}

// Blanks inside the text stay: "back in five  minutes" keeps both its spaces.
std::string_view TrimEnd(std::string_view text) {
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

Status Usage(std::string_view usage) {
  return Status::Error("usage: " + std::string(usage));
}

Status ReadDuration(std::string_view word, ControlCommand* command) {
  command->duration = ParseDuration(word);
  if (command->duration) return Status();
  return Status::Error("bad duration \"" + std::string(word) +
                       "\": a whole number and s, m, h or d, such as 30m, "
                       "12h or 7d");
}

Status ReadMask(std::string_view word, ControlCommand* command) {
  std::string error;
  command->mask = AddressMask::Parse(word, &error);
  if (command->mask) return Status();
  return Status::Error("bad address: " + error);
}

bool StartsWithDigit(std::string_view word) {
  return !word.empty() && word[0] >= '0' && word[0] <= '9';
}

// Goes by the lead byte alone: 0xc3 gives 2. A stray continuation byte, 0x80 to 0xbf, counts as
// one character.
size_t SequenceLength(unsigned char lead) {
  if (lead >= 0xf0) return 4;
  if (lead >= 0xe0) return 3;
  if (lead >= 0xc0) return 2;
  return 1;
}

}  // namespace

Status ParseControlCommand(std::string_view line, ControlCommand* command) {
  // Has to come before the check below, which would refuse the carriage return.
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  for (char c : line) {
    // Where char is signed, a UTF-8 byte such as 0xc3 is negative and would count as below 0x20.
    unsigned char u = static_cast<unsigned char>(c);
    if ((u < 0x20 && c != '\t') || u == 0x7f) {
      return Status::Error("control characters in the command");
    }
  }
  *command = ControlCommand();
  std::string_view rest = line;
  std::string_view verb = NextWord(&rest);
  // Trimmed once for all branches, so a reason or text never ends in blanks and "say   " counts as
  // having none.
  rest = TrimEnd(rest);
  if (verb.empty()) return Status::Error("empty command");

  if (verb == "users") {
    command->kind = ControlCommand::kUsers;
    command->pattern = std::string(NextWord(&rest));
    if (!rest.empty()) return Usage("users [PATTERN]");
  } else if (verb == "kick") {
    command->kind = ControlCommand::kKick;
    command->name = std::string(NextWord(&rest));
    if (command->name.empty()) return Usage("kick NAME [REASON]");
    command->text = std::string(rest);
  } else if (verb == "ban") {
    command->kind = ControlCommand::kBan;
    std::string_view address = NextWord(&rest);
    if (address.empty()) {
      return Usage("ban ADDRESS[/PREFIX] [DURATION] [REASON]");
    }
    if (Status s = ReadMask(address, command); !s.ok()) return s;
    // A word that begins with a digit is meant as a duration; a reason
    // begins with a word.
    std::string_view after = rest;
    // Read from a copy, so that a reason stays whole. "7d abuse again" moves `rest` on to "abuse
    // again", while "spam bot" leaves it as it was.
    std::string_view word = NextWord(&after);
    if (StartsWithDigit(word)) {
      // A word like "30x" is refused, not taken as a reason, as the ban would otherwise last until
      // lifted.
      if (Status s = ReadDuration(word, command); !s.ok()) return s;
      rest = after;
    }
    command->text = std::string(rest);
  } else if (verb == "unban") {
    command->kind = ControlCommand::kUnban;
    std::string_view address = NextWord(&rest);
    if (address.empty() || !rest.empty()) {
      return Usage("unban ADDRESS[/PREFIX]");
    }
    if (Status s = ReadMask(address, command); !s.ok()) return s;
  } else if (verb == "bans" || verb == "stats") {
    command->kind =
        verb == "bans" ? ControlCommand::kBans : ControlCommand::kStats;
    if (!rest.empty()) return Usage(verb);
  } else if (verb == "mute") {
    command->kind = ControlCommand::kMute;
    command->name = std::string(NextWord(&rest));
    std::string_view length = NextWord(&rest);
    if (command->name.empty() || length.empty() || !rest.empty()) {
      return Usage("mute NAME DURATION");
    }
    if (Status s = ReadDuration(length, command); !s.ok()) return s;
  } else if (verb == "say") {
    command->kind = ControlCommand::kSay;
    if (rest.empty()) return Usage("say TEXT");
    command->text = std::string(rest);
  } else {
    return Status::Error("unknown command \"" + std::string(verb) +
                         "\": the commands are users, kick, ban, unban, "
                         "bans, mute, say and stats");
  }
  return Status();
}

bool PatternMatches(std::string_view pattern, std::string_view name) {
  // The classic two-pointer match with one backtrack point, linear enough
  // for names of a few dozen bytes.
  size_t p = 0, n = 0;
  // The last star seen, and where in the name its run ends for now. For "*ol" and "carol" the run
  // grows from nothing to "car", after which "ol" fits.
  size_t star = std::string_view::npos, resume = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = n;
    } else if (p < pattern.size() && pattern[p] == '?') {
      ++p;
      // A sequence cut short at the end of the name carries `n` past its size; the loop ends and
      // the last test fails.
      n += SequenceLength(static_cast<unsigned char>(name[n]));
    } else if (p < pattern.size() && pattern[p] == name[n]) {
      ++p;
      ++n;
    } else if (star != std::string_view::npos) {
      // Lets the star take one byte more and tries the pattern after it again.
      p = star + 1;
      n = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // Trailing stars may stand for nothing, so "car*" fits "car"; other leftover pattern is a
  // mismatch.
  return p == pattern.size() && n == name.size();
}
