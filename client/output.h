#ifndef CHAT_CLIENT_OUTPUT_H_
#define CHAT_CLIENT_OUTPUT_H_

#include <string_view>

#include "base/status.h"

/// Where the client's text goes: the console in the program (see
/// console.h), a recorder in the tests of the modes. Both flows use it.
class Output {
 public:
  virtual ~Output() = default;

  /// Writes `data` whole, in one exclusive write; false if it failed.
  virtual bool Write(std::string_view data) = 0;

  /// The connection has ended: tells the user with `notice` where that
  /// is shown at all.
  virtual void ShowConnectionEnd(std::string_view notice) = 0;

  /// Where the line being typed is shown apart (the input line): marks it
  /// with `mark` from now on, "" for none. Elsewhere nothing.
  virtual void ShowMark(std::string_view /*mark*/) {}

  /// Where the line being typed is shown apart: shows `line` on a row of
  /// its own above it. Elsewhere nothing.
  virtual void ShowNotice(std::string_view /*line*/) {}

  /// Whether the output is a terminal, which must be shown other
  /// participants' control characters rather than obey them.
  virtual bool IsTerminal() const = 0;

  /// Writes `text` and a line feed as one write.
  void PrintLine(std::string_view text);

  /// Writes `label`, one blank, the error's text and a line feed as one
  /// write.
  void PrintErrorLine(std::string_view label, const Status& error);
};

#endif  // CHAT_CLIENT_OUTPUT_H_
