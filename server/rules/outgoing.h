#ifndef CHAT_SERVER_RULES_OUTGOING_H_
#define CHAT_SERVER_RULES_OUTGOING_H_

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

/// Identifies one user for as long as the server runs; never reused and
/// never 0.
using UserId = uint64_t;

/// The text of one message, line feeds included, built once and shared
/// by every recipient: a broadcast costs one copy, not one per user.
using Message = std::shared_ptr<const std::string>;

inline Message MakeMessage(std::string text) {
  return std::make_shared<const std::string>(std::move(text));
}

/// One message for one user.
struct Outgoing {
  Outgoing(UserId to, Message text) : to(to), text(std::move(text)) {}
  Outgoing(UserId to, std::string text)
      : to(to), text(MakeMessage(std::move(text))) {}

  UserId to = 0;
  Message text;
  bool operator==(const Outgoing& o) const {
    return to == o.to && *text == *o.text;
  }
};

#endif  // CHAT_SERVER_RULES_OUTGOING_H_
