#ifndef CHAT_CLIENT_CONSOLE_H_
#define CHAT_CLIENT_CONSOLE_H_

#include <string>
#include <string_view>

#include "base/status.h"

/// The console: the standard descriptors, lines of the program's own and
/// raw chunks on standard output. Word input reads standard input.

/// Opens /dev/null on each of the standard descriptors 0, 1 and 2 that
/// is not open, so that no descriptor the program opens later (the
/// connection) takes the place of one: the server's text would be read
/// as typing, or the program's lines sent to the server. Call first of
/// all. False if /dev/null could not be opened.
bool OpenMissingStandardDescriptors();

/// At a terminal, discards everything typed and not yet read, provided
/// this process is in the terminal's foreground process group: once the
/// program has ended, the shell would read it as commands. Input from a
/// pipe or a file is left as it is, for whoever reads next.
void DiscardUnreadTyping();

/// At a terminal, makes SIGINT, SIGTERM, SIGHUP and SIGQUIT discard what
/// was typed and not read (as DiscardUnreadTyping does) before they end
/// the process as they would have: the shell must not run it. A signal
/// ignored at the start stays ignored. Call before any other thread
/// starts, and before the input line takes the terminal.
void DiscardUnreadTypingOnEndSignals();

/// Makes a write to a standard output that has no reader end the process
/// by SIGPIPE, as by default, even if the process was started with that
/// signal ignored or blocked. Call before any other thread starts.
void RestoreBrokenPipeSignal();

/// Whether standard output is a terminal.
bool OutputIsTerminal();

/// Writes `data` to standard output in one exclusive, whole write: the
/// standard-output lock is held until every byte is out. Returns false if
/// the write failed. Both flows write standard output only through here,
/// or through the screen owner when there is one.
bool WriteOutput(std::string_view data);

/// What owns the screen while the input line is in use: it shows each
/// write above the line being typed.
class ScreenOwner {
 public:
  virtual ~ScreenOwner() = default;
  /// Shows `data`; false if the write failed.
  virtual bool Show(std::string_view data) = 0;
  /// The connection has ended: shows `notice` on a line of its own and
  /// marks the line being typed from now on.
  virtual void Disconnected(std::string_view notice) = 0;
};

/// From now on, WriteOutput hands its data to `owner` (null: writes it to
/// standard output itself). Set before the receiver starts.
void SetScreenOwner(ScreenOwner* owner);

/// At the input line, tells the user that the connection has ended, with
/// `notice`, and keeps the line being typed marked; elsewhere (a pipe, a
/// dumb terminal) shows nothing, as the receiver always ended quietly.
void ShowConnectionEnd(std::string_view notice);

/// Writes `text` and a line feed as one write.
void PrintLine(std::string_view text);

/// Writes `label`, one blank, the error's text and a line feed as one
/// write.
void PrintErrorLine(std::string_view label, const Status& error);

#endif  // CHAT_CLIENT_CONSOLE_H_
