#ifndef CHAT_TESTSUPPORT_TMUX_H_
#define CHAT_TESTSUPPORT_TMUX_H_

#include <sys/types.h>

#include <string>
#include <vector>

/// A tmux server of our own (its own socket name) with one session,
/// "chat", for tests of what a person sees: keys in, screen out. The
/// server is killed on destruction.
class Tmux {
 public:
  /// The full path of tmux on PATH, or "" if it is not installed.
  static std::string Find();

  explicit Tmux(std::string binary);
  ~Tmux();
  Tmux(const Tmux&) = delete;
  Tmux& operator=(const Tmux&) = delete;

  /// Runs one tmux command; its standard output.
  std::string Run(const std::vector<std::string>& args);

  /// Starts the session running `command` in a window of the given size.
  void Start(const std::string& command, int columns, int rows);

  /// The screen's rows, without trailing blanks.
  std::string Screen();
  std::vector<std::string> Rows();

  /// Polls the screen until it shows `text`; false at the deadline.
  bool WaitForScreen(const std::string& text);
  /// Polls until the cursor's row holds exactly `text` (trailing blanks
  /// aside) with the cursor at `cursor_column`; false at the deadline.
  bool WaitForCursorRow(const std::string& text, int cursor_column);

  /// The cursor's column and row.
  int CursorColumn();
  int CursorRow();
  /// The row the cursor is on.
  std::string CursorRowText();

  /// The process id of the program the pane started.
  pid_t PanePid();
  /// The process id of that program's child (the client, where the pane
  /// runs a shell that started it); -1 if none comes by the deadline.
  pid_t ChildPid();

  /// Types `text` literally, then presses Enter.
  void Type(const std::string& text);
  /// Types `text` literally.
  void TypeText(const std::string& text);
  /// Presses keys by tmux's names (Enter, BSpace, Left, Up, C-c, ...).
  void Press(const std::vector<std::string>& keys);

 private:
  std::string binary_;
  std::string socket_;
};

#endif  // CHAT_TESTSUPPORT_TMUX_H_
