#ifndef CHAT_SERVER_RULES_OUTGOING_H_
#define CHAT_SERVER_RULES_OUTGOING_H_

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

/// Identifies one user for as long as the server runs; never reused and
/// never 0.
using UserId = uint64_t;

/// The text of one message, line feeds included, built once and shared
/// by every recipient: a broadcast costs one copy, not one per user.
using Message = std::shared_ptr<const std::string>;

inline Message MakeMessage(std::string text) {
  return std::make_shared<const std::string>(std::move(text));
}

/// Users by id, in order, as a room listed them at some moment: shared
/// by every line to all of them until the list changes.
using Audience = std::shared_ptr<const std::vector<UserId>>;

/// One message for one user, or for many: everybody in `audience` but
/// `except`. A line to many is one entry, not one per recipient, so
/// that the work per line and recipient is the delivery alone.
struct Outgoing {
  Outgoing(UserId to, Message text) : to(to), text(std::move(text)) {}
  Outgoing(UserId to, std::string text)
      : to(to), text(MakeMessage(std::move(text))) {}
  Outgoing(Audience audience, UserId except, Message text)
      : text(std::move(text)), audience(std::move(audience)), except(except) {}

  UserId to = 0;  ///< 0 when it goes to an audience
  Message text;
  Audience audience;
  UserId except = 0;
  bool operator==(const Outgoing& o) const {
    return to == o.to && *text == *o.text && except == o.except &&
           (audience == o.audience ||
            (audience && o.audience && *audience == *o.audience));
  }
};

/// Calls `f(id)` for every recipient of `o`, in order.
template <typename F>
void ForEachRecipient(const Outgoing& o, F f) {
  if (!o.audience) {
    f(o.to);
    return;
  }
  for (UserId id : *o.audience) {
    if (id != o.except) f(id);
  }
}

#endif  // CHAT_SERVER_RULES_OUTGOING_H_
