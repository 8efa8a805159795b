#ifndef CHAT_CLIENT_DISPLAY_FILTER_H_
#define CHAT_CLIENT_DISPLAY_FILTER_H_

#include <string>
#include <string_view>

/// Makes the server's bytes safe to show on a terminal, where control
/// characters would be commands: other participants could set the title,
/// write the clipboard or overwrite the screen.
///
/// Text (UTF-8 or not), tab, line feed and complete colour sequences
/// (ESC [ digits ; : m, at most 64 bytes) pass; CR LF becomes a line
/// feed. Other C0 controls, a carriage return alone among them, and DEL
/// are shown in caret notation (ESC as "^[", CR as "^M"); C1 controls,
/// UTF-8-encoded or as raw bytes 0x80 to 0x9F outside a whole character,
/// become U+FFFD. A sequence, character or CR LF split across chunks is
/// recognised: its incomplete tail is held back for the next chunk.
class DisplayFilter {
 public:
  /// Appends the displayable form of `chunk` to `*out`.
  void Filter(std::string_view chunk, std::string* out);

  /// Appends what is held back, as the stream has ended and nothing will
  /// complete it.
  void Finish(std::string* out);

  /// The most that one chunk of n bytes can turn into: a raw C1 byte
  /// becomes three.
  static size_t MaxOutput(size_t n) { return 3 * (n + kMaxSequence); }

  /// The longest colour sequence passed through.
  static constexpr size_t kMaxSequence = 64;

 private:
  /// Filters `data`; with `final`, nothing is held back.
  void Run(std::string_view data, bool final, std::string* out);

  std::string held_;  ///< an incomplete tail, at most kMaxSequence bytes
};

#endif  // CHAT_CLIENT_DISPLAY_FILTER_H_
