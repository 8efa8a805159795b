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
  explicit ChatRoom(Presence::Limits presence = {}) : rules_(presence) {}

  void Join(UserId id, std::string_view address,
            std::vector<Outgoing>* out) override;
  void Leave(UserId id, std::vector<Outgoing>* out) override;
  void Handle(UserId id, const Request& request,
              std::vector<Outgoing>* out) override;
  std::string NameOf(UserId id) const override {
    return rules_.roster().Has(id) ? rules_.roster().NameOf(id) : "";
  }
  UserId IdOf(std::string_view name) const override {
    return rules_.roster().IdOf(name);
  }
  std::vector<UserId> TakeRenamed() override { return rules_.TakeRenamed(); }
  size_t Listed() const override { return rules_.roster().size(); }
  /// Sums up the comings and goings when that is due.
  void Tick(Clock::time_point now, std::vector<Outgoing>* out) override {
    rules_.Tick(now, 0, out);
  }
  std::optional<Clock::time_point> NextTick() const override {
    return rules_.NextTick();
  }

 private:
  NobodyElse nobody_;
  RoomRules rules_;
};

#endif  // CHAT_SERVER_RULES_CHAT_ROOM_H_
