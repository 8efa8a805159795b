#ifndef CHAT_TESTSUPPORT_OCCURRENCES_H_
#define CHAT_TESTSUPPORT_OCCURRENCES_H_

#include <cstddef>
#include <string_view>

/// How often `what` (not empty) stands in `text`, without overlaps: how
/// many times a line or a sequence was shown or sent.
inline size_t Occurrences(std::string_view text, std::string_view what) {
  size_t count = 0;
  for (size_t at = text.find(what); at != std::string_view::npos;
       at = text.find(what, at + what.size())) {
    ++count;
  }
  return count;
}

#endif  // CHAT_TESTSUPPORT_OCCURRENCES_H_
