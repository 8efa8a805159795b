#ifndef CHAT_SERVER_RULES_CHAT_ROOM_H_
#define CHAT_SERVER_RULES_CHAT_ROOM_H_

#include <string_view>
#include <vector>

#include "server/rules/room.h"
#include "server/rules/roster.h"

/// The room of a server alone: who is online and what each request makes
/// the server say to whom.
class ChatRoom : public Room {
 public:
  void Join(UserId id, std::string_view address,
            std::vector<Outgoing>* out) override;
  void Leave(UserId id, std::vector<Outgoing>* out) override;
  void Handle(UserId id, const Request& request,
              std::vector<Outgoing>* out) override;
  size_t Listed() const override { return roster_.size(); }

 private:
  void SendPrivate(UserId from, const Request& request,
                   std::vector<Outgoing>* out) const;
  void Rename(UserId id, const std::string& name, std::vector<Outgoing>* out);

  Roster roster_;
};

#endif  // CHAT_SERVER_RULES_CHAT_ROOM_H_
