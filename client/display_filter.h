#ifndef CHAT_CLIENT_DISPLAY_FILTER_H_
#define CHAT_CLIENT_DISPLAY_FILTER_H_

#include <string>
#include <string_view>

/// Makes the server's bytes safe to show on a terminal, where control
/// characters would be commands: other participants could set the title,
/// write the clipboard or overwrite the screen.
///
/// Text (UTF-8 or not), tab, line feed, carriage return and complete
/// colour sequences (ESC [ digits ; : m, at most 64 bytes) pass. Other C0
/// controls and DEL are shown in caret notation (ESC as "^["), C1
/// controls become U+FFFD. A sequence or character split across chunks is
/// recognised: its incomplete tail is held back for the next chunk.
class DisplayFilter {
 public:
  /// Appends the displayable form of `chunk` to `*out`.
  void Filter(std::string_view chunk, std::string* out);

  /// Appends what is held back, as the stream has ended and nothing will
  /// complete it.
  void Finish(std::string* out);

  /// The most that one chunk of n bytes can turn into.
  static size_t MaxOutput(size_t n) { return 2 * (n + kMaxSequence); }

  /// The longest colour sequence passed through.
  static constexpr size_t kMaxSequence = 64;

 private:
  /// Filters `data`; with `final`, nothing is held back.
  void Run(std::string_view data, bool final, std::string* out);

  std::string held_;  ///< an incomplete tail, at most kMaxSequence bytes
};

#endif  // CHAT_CLIENT_DISPLAY_FILTER_H_
