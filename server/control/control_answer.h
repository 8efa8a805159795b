#ifndef CHAT_SERVER_CONTROL_CONTROL_ANSWER_H_
#define CHAT_SERVER_CONTROL_CONTROL_ANSWER_H_

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "base/status.h"

/// The control socket's answer to one command, in lines a script reads
/// with `cut` or `awk -F'\t'`: zero or more rows, each a kind word and its
/// fields separated by tabs ("user\tcarol\t192.0.2.7:40312\t..."), then
/// one final line, "ok" or "error: TEXT". A row always holds a tab and
/// the final line never does, so the first line without a tab ends the
/// answer. Tabs, line feeds, carriage returns and backslashes inside a
/// field are written as \t, \n, \r and \\.
struct ControlAnswer {
  struct Row {
    std::string kind;  ///< "user", "ban", "stat"...
    std::vector<std::string> fields;
  };
  std::vector<Row> rows;
  Status status;
};

/// The answer as sent, every line ending in a line feed.
std::string FormatAnswer(const ControlAnswer& answer);

/// What one line of an answer (without its line feed) is.
enum class AnswerLine { kRow, kOk, kError };
AnswerLine KindOfAnswerLine(std::string_view line);

/// A field with \t, \n, \r and \\ written out, and back; Unescape fails
/// on any other backslash sequence.
std::string EscapeField(std::string_view text);
bool UnescapeField(std::string_view field, std::string* text);

/// A moment as ISO 8601 in UTC, to the second: "2027-01-02T14:16:14Z".
std::string TimeText(std::chrono::sys_seconds at);

#endif  // CHAT_SERVER_CONTROL_CONTROL_ANSWER_H_
