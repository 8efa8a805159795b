/*
 * Hands arrivals, departures and requests to `rules_`, with `nobody_` standing in for others; what
 * users are to hear comes back through `out`.
 */
#include "server/rules/chat_room.h"

void ChatRoom::Join(UserId id, std::string_view address,
                    std::vector<Outgoing>* out) {
  rules_.Join(id, address, &nobody_, out);
}

void ChatRoom::Leave(UserId id, std::vector<Outgoing>* out) {
  rules_.Leave(id, &nobody_, out);
}

void ChatRoom::Handle(UserId id, const Request& request,
                      std::vector<Outgoing>* out) {
  rules_.Handle(id, request, &nobody_, out);
}
