#ifndef CHAT_SERVER_OUTGOING_H_
#define CHAT_SERVER_OUTGOING_H_

#include <cstdint>
#include <string>

/// Identifies one user for as long as the server runs; never reused and
/// never 0.
using UserId = uint64_t;

/// One line of text, "\n" included, for one user.
struct Outgoing {
  UserId to = 0;
  std::string text;
  bool operator==(const Outgoing&) const = default;
};

#endif  // CHAT_SERVER_OUTGOING_H_
