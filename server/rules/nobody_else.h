#ifndef CHAT_SERVER_RULES_NOBODY_ELSE_H_
#define CHAT_SERVER_RULES_NOBODY_ELSE_H_

#include <string>
#include <vector>

#include "server/rules/rest_of_room.h"

/// The rest of the room of a server alone: nobody, so every name is
/// decided here and every line stays here.
class NobodyElse final : public RestOfRoom {
 public:
  bool Holds(const std::string&) const override { return false; }
  std::vector<std::string> Names() const override { return {}; }
  size_t Count() const override { return 0; }
  void Joined(UserId, const std::string&) override {}
  void Left(UserId, const std::string&) override {}
  bool Said(UserId, const std::string&, const std::string&) override {
    return false;
  }
  PrivateAnswer SendPrivate(UserId, const std::string&, const std::string&,
                            const std::string&) override {
    return PrivateAnswer::kNoSuchUser;
  }
  RenameAnswer Rename(UserId, const std::string&, const std::string&) override {
    return RenameAnswer::kDone;
  }
};

#endif  // CHAT_SERVER_RULES_NOBODY_ELSE_H_
