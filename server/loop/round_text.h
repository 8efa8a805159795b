#ifndef CHAT_SERVER_LOOP_ROUND_TEXT_H_
#define CHAT_SERVER_LOOP_ROUND_TEXT_H_

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "server/rules/outgoing.h"

/// The lines the server says to many users in one round of its loop,
/// laid out once, side by side, in a text that every recipient's queue
/// points into (OutputQueue::PushShared()): a line to a thousand users
/// is one copy, and a recipient's share of a round is one stretch of it.
/// The text only grows while pieces point into it; a round begins a
/// fresh one unless nobody holds the last any more.
class RoundText {
 public:
  /// Where lines appended from now on go: the text of the last round
  /// again, emptied, when no queue holds it; a new one otherwise.
  void BeginRound();
  /// Appends `line`; returns where it begins in text().
  size_t Append(std::string_view line);
  /// The text, shared with the queues that point into it.
  const Message& text() const { return text_; }

 private:
  /// A text grows no further than this: what one slow reader's pieces
  /// hold alive stays bounded.
  static constexpr size_t kMost = 256 * 1024;
  static constexpr size_t kReserve = 16 * 1024;

  std::shared_ptr<std::string> own_;  // the same text, to append to
  Message text_;
};

#endif  // CHAT_SERVER_LOOP_ROUND_TEXT_H_
