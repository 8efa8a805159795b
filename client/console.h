#ifndef CHAT_CLIENT_CONSOLE_H_
#define CHAT_CLIENT_CONSOLE_H_

#include <functional>
#include <string>
#include <string_view>

#include "base/status.h"
#include "client/output.h"

/// The console: the standard descriptors, lines of the program's own and
/// raw chunks on standard output. Word input reads standard input.
///
/// Text reaches the terminal in three ways, and only these:
///
/// 1. Console lines and chunks: WriteOutput (and PrintLine and
///    PrintErrorLine on top of it), from the main flow and from the
///    receiver. Without a screen owner each is one write under the output
///    lock, which guards fd 1 and nothing else. With one, the data is
///    handed to it and the output lock is not taken. They touch nothing
///    of the input line but through ScreenOwner.
/// 2. The input line's frames: InputLine writes each frame (a shown chunk,
///    a key's echo, a redraw after a resize or a continue, the notice of
///    the connection's end) with its own lock held, which guards the line
///    being typed, its stopped flag and fd 1 while it owns the screen. It
///    also hands TerminalMode the leave text after a redraw.
/// 3. The signal handlers' leave text: on a signal that ends, stops or
///    kills the process, TerminalMode's handlers write the leave text and
///    give the terminal back (and on a continue take it again, turning
///    bracketed paste on). They take no lock (a handler may run in the
///    middle of a frame, on the thread that holds the lock) and touch only
///    lock-free atomics, values set before they were installed, the leave
///    text's buffers handed over by those atomics, the terminal's settings
///    and fd 1 by write(2); never the line being typed. The console's own
///    handlers of the end signals write nothing: they only discard typing.
///
/// The program sets the owner once, before the receiver starts, so that
/// the two locks never guard fd 1 at the same time.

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

/// Starts `body` on a thread of its own, never joined, with the
/// asynchronous signals (SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP,
/// SIGCONT, SIGWINCH) blocked: the main flow takes them all, so that the
/// terminal's handlers run where they expect and no other thread's system
/// calls are interrupted.
void StartBackgroundThread(std::function<void()> body);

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
  /// Marks the line being typed with `mark` from now on ("" for none).
  virtual void Mark(std::string_view mark) = 0;
  /// Shows `line` on a line of its own above the line being typed.
  virtual void Notice(std::string_view line) = 0;
};

/// From now on, WriteOutput hands its data to `owner` (null: writes it to
/// standard output itself). Set before the receiver starts.
void SetScreenOwner(ScreenOwner* owner);

/// At the input line, tells the user that the connection has ended, with
/// `notice`, and keeps the line being typed marked; elsewhere (a pipe, a
/// dumb terminal) shows nothing, as the receiver always ended quietly.
void ShowConnectionEnd(std::string_view notice);

/// At the input line, marks the line being typed with `mark`, or shows
/// `line` above it; elsewhere nothing.
void ShowMark(std::string_view mark);
void ShowNotice(std::string_view line);

/// The console as the client's output: WriteOutput, ShowConnectionEnd,
/// ShowMark, ShowNotice and OutputIsTerminal. Lives as long as the process.
Output* StandardOutput();

/// Writes `text` and a line feed as one write.
void PrintLine(std::string_view text);

/// Writes `label`, one blank, the error's text and a line feed as one
/// write.
void PrintErrorLine(std::string_view label, const Status& error);

#endif  // CHAT_CLIENT_CONSOLE_H_
