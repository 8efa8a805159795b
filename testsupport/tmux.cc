/*
 * Drives a terminal program by running one tmux command after another, each in a child process
 * that Run waits for. Screen, cursor and process ids are asked of the tmux server afresh on each
 * call, and the waiting methods poll those answers until the deadline. Start must create the
 * session "chat" before anything that targets it. Sending keys does not wait for the program to
 * handle them, so a test polls for their effect.
 */
#include "testsupport/tmux.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "base/find_program.h"
#include "testsupport/child_process.h"

namespace {

using namespace std::chrono_literals;

std::string TrimRight(std::string text) {
  while (!text.empty() && (text.back() == ' ' || text.back() == '\n')) {
    text.pop_back();
  }
  return text;
}

}  // namespace

std::string Tmux::Find() { return FindProgram("tmux"); }

// A socket of its own for each server: a server being killed may still
// hold the previous one's name for a moment.
Tmux::Tmux(std::string binary) : binary_(std::move(binary)) {
  // Shared by all objects in the process; the process id beside it keeps test processes running at
  // once apart.
  static std::atomic<int> servers{0};
  socket_ = "chat-test-" + std::to_string(::getpid()) + "-" +
            std::to_string(servers++);
}

Tmux::~Tmux() { Run({"kill-server"}); }

std::string Tmux::Run(const std::vector<std::string>& args) {
  // The first -u makes env drop TMUX, so that a test started inside tmux is not taken for a nested
  // session; the second tells tmux to use UTF-8.
  std::vector<std::string> argv = {"/usr/bin/env", "-u", "TMUX", "LANG=C.UTF-8",
                                   binary_,        "-u", "-L",   socket_};
  argv.insert(argv.end(), args.begin(), args.end());
  ChildProcess tmux(argv);
  tmux.Wait();
  return tmux.Output();
}

void Tmux::Start(const std::string& command, int columns, int rows) {
  Run({"new-session", "-d", "-s", "chat", "-x", std::to_string(columns), "-y",
       std::to_string(rows), command});
}

std::string Tmux::Screen() { return Run({"capture-pane", "-p", "-t", "chat"}); }

std::vector<std::string> Tmux::Rows() {
  std::vector<std::string> rows;
  std::istringstream screen(Screen());
  for (std::string row; std::getline(screen, row);) {
    // Trimmed row by row, so a blank row stays as "" and an index still equals the screen row.
    rows.push_back(TrimRight(row));
  }
  return rows;
}

bool Tmux::WaitForScreen(const std::string& text) {
  auto deadline = std::chrono::steady_clock::now() + kDeadline;
  while (std::chrono::steady_clock::now() < deadline) {
    if (Screen().find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

bool Tmux::WaitForCursorRow(const std::string& text, int cursor_column) {
  auto deadline = std::chrono::steady_clock::now() + kDeadline;
  while (std::chrono::steady_clock::now() < deadline) {
    // The column is asked for only once the text matches; a change between the two queries just
    // costs another round.
    if (CursorRowText() == text && CursorColumn() == cursor_column) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

int Tmux::CursorColumn() {
  return std::atoi(Run({"display", "-p", "-t", "chat", "#{cursor_x}"}).c_str());
}

int Tmux::CursorRow() {
  return std::atoi(Run({"display", "-p", "-t", "chat", "#{cursor_y}"}).c_str());
}

std::string Tmux::CursorRowText() {
  std::string out = Run({"display", "-p", "-t", "chat", "#{cursor_y}"});
  int row = std::atoi(out.c_str());
  std::vector<std::string> rows = Rows();
  // Both count from 0: a cursor_y of 2 is rows[2]. A row beyond those captured reads as empty.
  return row < static_cast<int>(rows.size()) ? rows[row] : "";
}

pid_t Tmux::PanePid() {
  return std::atoi(Run({"display", "-p", "-t", "chat", "#{pane_pid}"}).c_str());
}

pid_t Tmux::ChildPid() {
  pid_t shell = PanePid();
  std::string path = "/proc/" + std::to_string(shell) + "/task/" +
                     std::to_string(shell) + "/children";
  auto deadline = std::chrono::steady_clock::now() + kDeadline;
  while (std::chrono::steady_clock::now() < deadline) {
    std::ifstream children(path);
    pid_t pid = 0;
    // Extraction fails while the list is empty; the file is opened again each round to get a fresh
    // one. With several children the first listed wins.
    if (children >> pid && pid > 0) return pid;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return -1;
}

void Tmux::Type(const std::string& text) {
  // Enter needs a command of its own, since -l would type it as five letters.
  TypeText(text);
  Press({"Enter"});
}

void Tmux::TypeText(const std::string& text) {
  Run({"send-keys", "-t", "chat", "-l", text});
}

void Tmux::Press(const std::vector<std::string>& keys) {
  std::vector<std::string> args = {"send-keys", "-t", "chat"};
  args.insert(args.end(), keys.begin(), keys.end());
  Run(args);
}
