#ifndef CHAT_TESTSUPPORT_PYTE_TERMINAL_H_
#define CHAT_TESTSUPPORT_PYTE_TERMINAL_H_

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "testsupport/child_process.h"

/// A program on a terminal that never rewraps rows (pyte, rendering as
/// xterm does), for tests of what a person sees there: keys in, screen
/// out. testsupport/pyte_terminal.py does the work; the program is killed
/// on destruction.
class PyteTerminal {
 public:
  /// Whether Debian's python3 with its pyte (python3-pyte) is installed.
  static bool Available();

  PyteTerminal(const std::vector<std::string>& argv, int columns, int rows);

  struct Screen {
    std::vector<std::string> rows;  ///< without trailing blanks
    int cursor_x = -1;
    int cursor_y = -1;
    std::string Text() const;  ///< the rows, one a line
  };

  void Type(std::string_view bytes);
  void Resize(int columns, int rows);
  Screen Dump();
  /// Polls the screen until `done` holds; false at the deadline, with the
  /// last screen in `*last` if given.
  bool WaitFor(const std::function<bool(const Screen&)>& done,
               Screen* last = nullptr);
  /// Polls until the screen shows `text`.
  bool WaitForText(const std::string& text);

 private:
  ChildProcess process_;
};

#endif  // CHAT_TESTSUPPORT_PYTE_TERMINAL_H_
