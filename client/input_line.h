#ifndef CHAT_CLIENT_INPUT_LINE_H_
#define CHAT_CLIENT_INPUT_LINE_H_

#include <string_view>

#include "base/mutex.h"
#include "base/thread_annotations.h"
#include "client/byte_source.h"
#include "client/console.h"
#include "client/typed_input.h"

/// The input line at a terminal: the line being typed stays whole on the
/// bottom row while the output scrolls above it. It is what word input
/// reads (committed lines, with their line feeds) and what every write
/// to standard output goes through (one frame per write: erase the line,
/// the text, the line again). Only the main flow reads; any thread shows.
class InputLine final : public ByteSource, public ScreenOwner {
 public:
  /// Where standard input and output are a terminal fit for it (TERM set
  /// and not "dumb"): takes the terminal and routes standard output
  /// through the line. Null, with nothing changed, anywhere else.
  static InputLine* StartAtTerminal();

  /// Gives the terminal back as it was found; committed lines not yet
  /// read are dropped. Output after this goes straight to standard
  /// output.
  void Stop() EXCLUDES(lock_);

  /// Waits for the keyboard until a line is committed or ^D ends the
  /// input, serving window changes meanwhile.
  int TakeByte(unsigned char* byte) override EXCLUDES(lock_);

  bool Show(std::string_view data) override EXCLUDES(lock_);
  void Disconnected(std::string_view notice) override EXCLUDES(lock_);
  void Mark(std::string_view mark) override EXCLUDES(lock_);
  void Notice(std::string_view line) override EXCLUDES(lock_);

 private:
  explicit InputLine(int columns) : typed_(columns) {}

  /// Whether the screen is the line's to draw on: not after Stop, nor
  /// while the terminal is not taken (the process in the background).
  bool Drawing() const REQUIRES(lock_);
  /// Writes `data` to standard output whole; false if the write failed.
  /// Every write of the line's goes through here.
  bool Write(std::string_view data) REQUIRES(lock_);
  /// Draws the line anew after a resize or a stop.
  void ServeEvents() EXCLUDES(lock_);
  /// Reads what the keyboard has and shows it; false, with what TakeByte
  /// is to give, at the keyboard's end or on an error.
  bool ServeKeyboard(int* result) EXCLUDES(lock_);

  /// Guards typed_, stopped_ and every write to fd 1 while the line owns
  /// the screen: the main flow types and draws, the receiver shows.
  Mutex lock_;
  TypedInput typed_ GUARDED_BY(lock_);
  bool stopped_ GUARDED_BY(lock_) = false;
};

#endif  // CHAT_CLIENT_INPUT_LINE_H_
