#ifndef CHAT_CLIENT_TERMINAL_MODE_H_
#define CHAT_CLIENT_TERMINAL_MODE_H_

#include <termios.h>

#include <string_view>

#include "base/status.h"

/// Whether the input line applies: standard input and output are both
/// terminals and TERM is set and is not "dumb".
bool WantInputLine(bool stdin_tty, bool stdout_tty, const char* term);

/// The settings the input line runs the terminal with, made from the ones
/// it was found with: no canonical line editing and no echo (the input
/// line does both), no ^S/^Q flow control and no ^V quoting (they would
/// freeze output or swallow keys), one byte is enough for a read; signal
/// keys, output processing and everything else as found.
termios EditingTermios(const termios& found);

/// The terminal on standard input while the input line is in use: taken
/// into editing mode, and given back exactly as it was found on every way
/// the process ends or stops. One per process, so the members are static.
class TerminalMode {
 public:
  /// Saves the terminal's settings and installs the signal handlers:
  /// SIGINT, SIGTERM, SIGHUP and SIGQUIT give the terminal back, then end
  /// the process by the same signal; SIGTSTP gives it back and stops (not
  /// again if continued meanwhile, as under a wrapper that the shell
  /// stopped and continued first), and on continuing it is taken again;
  /// SIGSEGV, SIGBUS, SIGABRT and SIGFPE give it back, then the process dies by
  /// the signal; SIGWINCH and SIGCONT are reported through EventFd. A signal
  /// that was ignored at the start stays ignored. The terminal is taken
  /// (EditingTermios, applied after pending output is drained, never discarding
  /// typed-ahead input; bracketed paste on) only while the process is in the
  /// terminal's foreground process group: started in the background, it
  /// is taken when the process is continued in the foreground. A second
  /// call without Stop does nothing.
  static Status Start(int in_fd, int out_fd);

  /// Writes the leave text, turns bracketed paste off, gives the terminal
  /// back as found and puts the signal handlers back as they were. Safe
  /// to call twice, and without Start.
  static void Stop();

  /// Whether the terminal is in editing mode now: false before Start,
  /// after Stop, and while the process runs in the background or is
  /// stopped. Only then is the screen the input line's to draw on.
  static bool Taken();

  /// A descriptor that is readable when the window was resized or the
  /// process was continued after a stop; then call TakeEvents(). A
  /// non-blocking, close-on-exec pipe that lives as long as the process.
  static int EventFd();

  struct Events {
    bool resized = false;
    bool continued = false;
  };
  /// What happened since the last call; empties EventFd.
  static Events TakeEvents();

  /// The bytes that leave the screen clean with the cursor at the start
  /// of a fresh line (e.g. erase the input line's rows), written each
  /// time the terminal is given back: normal end, signal, stop, crash.
  /// Written once: after a stop the screen owner sets it again when it
  /// redraws. The screen owner sets it after each frame; at most
  /// kMaxLeaveText bytes (longer text is replaced by "\r\n"). Safe to call
  /// from any thread, with signals arriving at any time.
  static void SetLeaveText(std::string_view bytes);
  static constexpr size_t kMaxLeaveText = 1024;

  /// The terminal's width in columns now, 80 when unknown.
  static int Columns();
};

#endif  // CHAT_CLIENT_TERMINAL_MODE_H_
