/*
 * Drives a Python script, run as a child process, that holds the terminal and runs the program
 * under test on it. Type, Resize and Dump each write one command line to the script's standard
 * input, and Dump parses the screen from its output. The WaitFor methods build on Dump, asking
 * again until a condition holds.
 */
#include "testsupport/pyte_terminal.h"

#include <cstdio>
#include <sstream>
#include <thread>

namespace {

using namespace std::chrono_literals;

std::vector<std::string> Command(const std::vector<std::string>& argv,
                                 int columns, int rows) {
  std::vector<std::string> command = {
      "/usr/bin/python3", "-B", PYTE_TERMINAL_SCRIPT, std::to_string(columns),
      std::to_string(rows)};
  command.insert(command.end(), argv.begin(), argv.end());
  return command;
}

}  // namespace

bool PyteTerminal::Available() {
  ChildProcess probe({"/usr/bin/python3", "-c", "import pyte"});
  return probe.Wait().code == 0;
}

PyteTerminal::PyteTerminal(const std::vector<std::string>& argv, int columns,
                           int rows)
    : process_(Command(argv, columns, rows)) {}

std::string PyteTerminal::Screen::Text() const {
  std::string text;
  for (const std::string& row : rows) text += row + "\n";
  return text;
}

void PyteTerminal::Type(std::string_view bytes) {
  std::string hex;
  char buf[4];
  // Sent as hexadecimal so that control bytes cannot break the line-based command: "a" and a line
  // feed become "type 610a".
  for (unsigned char b : bytes) {
    std::snprintf(buf, sizeof buf, "%02x", b);
    hex += buf;
  }
  process_.Write("type " + hex + "\n");
}

void PyteTerminal::Resize(int columns, int rows) {
  process_.Write("resize " + std::to_string(columns) + " " +
                 std::to_string(rows) + "\n");
}

PyteTerminal::Screen PyteTerminal::Dump() {
  // Taken before the command is written, so that the end mark of an earlier dump is not mistaken
  // for this one's.
  size_t from = process_.Output().size();
  process_.Write("dump\n");
  Screen screen;
  // At the deadline the screen has no rows and its cursor stays at -1, -1.
  if (!process_.WaitForOutput("\nend\n", from)) return screen;
  std::string out = process_.Output().substr(from);
  // Keeps the line feed before "end": "ab\ncursor 2 0\nend\n" yields the row "ab" and the cursor
  // at 2, 0.
  std::istringstream lines(out.substr(0, out.find("\nend\n") + 1));
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("cursor ", 0) == 0) {
      std::sscanf(line.c_str(), "cursor %d %d", &screen.cursor_x,
                  &screen.cursor_y);
      break;
    }
    screen.rows.push_back(line);
  }
  return screen;
}

bool PyteTerminal::WaitFor(const std::function<bool(const Screen&)>& done,
                           Screen* last) {
  auto deadline = std::chrono::steady_clock::now() + kDeadline;
  for (;;) {
    Screen screen = Dump();
    bool ok = done(screen);
    // Copied on each round, so the caller also has the last screen after a failure.
    if (last != nullptr) *last = screen;
    if (ok) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
}

bool PyteTerminal::WaitForText(const std::string& text) {
  return WaitFor([&](const Screen& screen) {
    return screen.Text().find(text) != std::string::npos;
  });
}
