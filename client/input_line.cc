// The glue around TypedInput: the terminal, poll and the lock. The rules
// of keys, lines and frames are all in TypedInput and below.

#include "client/input_line.h"

#include <errno.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <array>
#include <string>

#include "base/fd_io.h"
#include "client/terminal_mode.h"

namespace {

// What one read of the keyboard takes at most: a paste arrives in
// pieces of this size, each drawn once.
constexpr size_t kKeyboardChunk = 4096;

// Waits for `fds`; -1 on an error. A signal that interrupts the wait
// (a resize, a continue) is reported through the event descriptor, which
// the next wait sees.
int Wait(pollfd* fds, nfds_t n, int timeout_ms) {
  for (;;) {
    int ready = ::poll(fds, n, timeout_ms);
    if (ready >= 0 || errno != EINTR) return ready;
  }
}

}  // namespace

InputLine* InputLine::StartAtTerminal() {
  if (!WantInputLine(::isatty(STDIN_FILENO) == 1, ::isatty(STDOUT_FILENO) == 1,
                     ::getenv("TERM"))) {
    return nullptr;
  }
  if (!TerminalMode::Start(STDIN_FILENO, STDOUT_FILENO).ok()) return nullptr;
  // Never freed: the receiver, which is never joined, shows through it
  // until the process ends.
  static InputLine* const line = new InputLine(TerminalMode::Columns());
  // Started in the background, nothing is drawn or erased until the
  // process is continued in the foreground.
  if (TerminalMode::Taken()) TerminalMode::SetLeaveText(Screen::kLeaveText);
  SetScreenOwner(line);
  return line;
}

void InputLine::Stop() {
  MutexLock hold(&lock_);
  if (stopped_) return;
  stopped_ = true;
  // Lines the editor holds and nobody read are dropped with the process;
  // what is still in the terminal's queue is the caller's to discard.
  TerminalMode::Stop();
}

int InputLine::TakeByte(unsigned char* byte) {
  for (;;) {
    int timeout_ms;
    {
      MutexLock hold(&lock_);
      if (typed_.HasInput()) return typed_.TakeByte(byte);
      timeout_ms = typed_.TimeoutMs();
    }
    std::array<pollfd, 2> fds = {
        {{STDIN_FILENO, POLLIN, 0}, {TerminalMode::EventFd(), POLLIN, 0}}};
    int ready = Wait(fds.data(), fds.size(), timeout_ms);
    if (ready < 0) return -1;
    if (ready == 0) {
      MutexLock hold(&lock_);
      typed_.Timeout();
      continue;
    }
    if (fds[1].revents != 0) ServeEvents();
    if (fds[0].revents != 0) {
      int result;
      if (!ServeKeyboard(&result)) return result;
    }
  }
}

bool InputLine::ServeKeyboard(int* result) {
  std::array<char, kKeyboardChunk> buffer;
  ssize_t n = ReadSome(STDIN_FILENO, buffer.data(), buffer.size());
  if (n <= 0) {
    if (n < 0 && errno == EAGAIN) return true;
    *result = static_cast<int>(n);  // the terminal hung up, or failed
    return false;
  }
  MutexLock hold(&lock_);
  std::string out;
  typed_.Type({buffer.data(), static_cast<size_t>(n)}, &out);
  if (!out.empty() && Drawing()) Write(out);
  return true;
}

void InputLine::ServeEvents() {
  TerminalMode::Events events = TerminalMode::TakeEvents();
  if (!events.resized && !events.continued) return;
  MutexLock hold(&lock_);
  if (!Drawing()) return;
  std::string out;
  if (events.continued) {
    typed_.Resume(TerminalMode::Columns(), &out);
  } else {
    typed_.Resize(TerminalMode::Columns(), &out);
  }
  Write(out);
  // Giving the terminal back for a stop used up the leave text.
  TerminalMode::SetLeaveText(Screen::kLeaveText);
}

bool InputLine::Show(std::string_view data) {
  MutexLock hold(&lock_);
  // In the background the output goes out as it is, as it would without
  // the input line, so that the shell's line is never erased.
  if (!Drawing()) return Write(data);
  std::string frame;
  typed_.Show(data, &frame);
  return Write(frame);
}

void InputLine::Disconnected(std::string_view notice) {
  MutexLock hold(&lock_);
  if (stopped_) return;
  std::string out;
  typed_.Disconnected(notice, &out);
  if (Drawing()) {
    Write(out);
  } else {
    Write(std::string(notice) + "\n");
  }
}

void InputLine::Mark(std::string_view mark) {
  MutexLock hold(&lock_);
  if (stopped_) return;
  std::string out;
  typed_.SetMark(mark, &out);
  if (Drawing()) Write(out);
}

void InputLine::Notice(std::string_view line) {
  MutexLock hold(&lock_);
  if (stopped_) return;
  std::string out;
  typed_.Notice(line, &out);
  if (Drawing()) {
    Write(out);
  } else {
    Write(std::string(line) + "\n");
  }
}

bool InputLine::Drawing() const { return !stopped_ && TerminalMode::Taken(); }

bool InputLine::Write(std::string_view data) {
  return WriteAll(STDOUT_FILENO, data);
}
