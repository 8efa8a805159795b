/*
 * Writes an answer as lines of tab-separated text and reads single lines and fields back.
 * FormatAnswer puts rows through EscapeField and the error text through OneLine, so the raw tabs
 * and line feeds sent are the ones it adds itself. KindOfAnswerLine depends on that when it takes
 * a tab as the sign of a row.
 */
#include "server/control/control_answer.h"

#include <time.h>

namespace {

// The error text on one line: its own line feeds would end the answer.
std::string OneLine(std::string_view text) {
  std::string out;
  // A tab has to go as well, or the final line would pass for a row.
  for (char c : text) out += c == '\n' || c == '\r' || c == '\t' ? ' ' : c;
  return out;
}

}  // namespace

std::string FormatAnswer(const ControlAnswer& answer) {
  std::string out;
  for (const ControlAnswer::Row& row : answer.rows) {
    out += EscapeField(row.kind);
    for (const std::string& field : row.fields) {
      out += '\t';
      out += EscapeField(field);
    }
    // A kind alone still gets its tab, so that it cannot read as the end.
    if (row.fields.empty()) out += '\t';
    out += '\n';
  }
  out +=
      answer.status.ok() ? "ok" : "error: " + OneLine(answer.status.message());
  out += '\n';
  return out;
}

AnswerLine KindOfAnswerLine(std::string_view line) {
  // Tested before the word, so that "ok" followed by a tab is a row.
  if (line.find('\t') != std::string_view::npos) return AnswerLine::kRow;
  return line == "ok" ? AnswerLine::kOk : AnswerLine::kError;
}

std::string EscapeField(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\\':
        out += "\\\\";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// On failure `*text` keeps what was decoded so far: "end\" leaves "end".
bool UnescapeField(std::string_view field, std::string* text) {
  text->clear();
  for (size_t i = 0; i < field.size(); ++i) {
    char c = field[i];
    // EscapeField never lets these through raw, so the field was not written by it.
    if (c == '\t' || c == '\n' || c == '\r') return false;
    if (c != '\\') {
      *text += c;
      continue;
    }
    if (++i == field.size()) return false;
    switch (field[i]) {
      case 't':
        *text += '\t';
        break;
      case 'n':
        *text += '\n';
        break;
      case 'r':
        *text += '\r';
        break;
      case '\\':
        *text += '\\';
        break;
      default:
        return false;
    }
  }
  return true;
}

std::string TimeText(std::chrono::sys_seconds at) {
  time_t t = static_cast<time_t>(at.time_since_epoch().count());
  tm parts{};
  gmtime_r(&t, &parts);
  // A four-digit year takes 20 characters and the null.
  char buffer[32];
  strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return buffer;
}
