#ifndef CHAT_SERVER_RULES_CHAT_ROOM_H_
#define CHAT_SERVER_RULES_CHAT_ROOM_H_

#include <string_view>
#include <vector>

#include "server/rules/nobody_else.h"
#include "server/rules/room.h"
#include "server/rules/room_rules.h"

/// The room of a server alone: the room's rules with nobody else in it.
class ChatRoom : public Room {
 public:
  void Join(UserId id, std::string_view address,
            std::vector<Outgoing>* out) override;
  void Leave(UserId id, std::vector<Outgoing>* out) override;
  void Handle(UserId id, const Request& request,
              std::vector<Outgoing>* out) override;
  size_t Listed() const override { return rules_.roster().size(); }

 private:
  NobodyElse nobody_;
  RoomRules rules_;
};

#endif  // CHAT_SERVER_RULES_CHAT_ROOM_H_
