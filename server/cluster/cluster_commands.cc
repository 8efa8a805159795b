#include "server/cluster/cluster_commands.h"

#include <charconv>

#include "server/cluster/cluster_scripts.h"
#include "server/rules/names.h"

namespace {

// The field of a node's name hash that holds its list's version; no name
// can hold a "|".
constexpr std::string_view kVersionField = "|version";

}  // namespace

ClusterCommands::ClusterCommands(const std::string& room, std::string token,
                                 ClusterTiming::ms name_ttl)
    : prefix_("chat:" + room + ":"),
      token_(std::move(token)),
      ttl_(std::to_string(name_ttl.count())) {}

std::vector<std::string> ClusterCommands::Channels() const {
  return {prefix_ + "all", prefix_ + "node:" + token_};
}

void ClusterCommands::Publish(std::string message, ClusterActions* out) {
  Send({"PUBLISH", prefix_ + "all", std::move(message)}, std::nullopt, out);
}

void ClusterCommands::PublishTo(const std::string& token, std::string message,
                                ClusterActions* out) {
  Send({"PUBLISH", prefix_ + "node:" + token, std::move(message)}, std::nullopt,
       out);
}

void ClusterCommands::Claim(UserId user, const std::string& name,
                            uint64_t version, std::string announcement,
                            ClusterActions* out) {
  Send({"EVAL", kClaimScript, "0", prefix_, token_, NameKey(name), name, ttl_,
        std::to_string(version), prefix_ + "all", std::move(announcement)},
       Pending{Pending::kClaim, user, name, "", {}}, out);
}

void ClusterCommands::Rename(UserId user, const std::string& name,
                             const std::string& old, uint64_t version,
                             std::string announcement, ClusterActions* out) {
  Send({"EVAL", kRenameScript, "0", prefix_, token_, NameKey(name), name,
        NameKey(old), old, ttl_, std::to_string(version), prefix_ + "all",
        std::move(announcement)},
       Pending{Pending::kRename, user, name, "", {}, version}, out);
}

void ClusterCommands::Release(const std::string& name, uint64_t version,
                              std::string announcement, ClusterActions* out) {
  Send({"EVAL", kReleaseScript, "0", prefix_, token_, NameKey(name), name,
        std::to_string(version), prefix_ + "all", std::move(announcement)},
       std::nullopt, out);
}

void ClusterCommands::Refresh(uint64_t version,
                              std::vector<std::pair<UserId, std::string>> names,
                              ClusterActions* out) {
  std::vector<std::string> words = {
      "EVAL", kRefreshScript,         "0", prefix_, token_,
      ttl_,   std::to_string(version)};
  for (const auto& [user, name] : names) {
    words.push_back(NameKey(name));
    words.push_back(name);
  }
  Send(std::move(words),
       Pending{Pending::kRefresh, 0, "", "", std::move(names)}, out);
}

void ClusterCommands::Reap(const std::string& token, ClusterActions* out) {
  Send({"EVAL", kReapScript, "0", prefix_, token}, std::nullopt, out);
}

void ClusterCommands::Load(const std::string& token, ClusterActions* out) {
  Send({"HGETALL", prefix_ + "names:" + token},
       Pending{Pending::kLoad, 0, "", token, {}}, out);
}

bool ClusterCommands::ReadNameList(const RedisReply& reply,
                                   std::set<std::string>* names,
                                   uint64_t* version) {
  if (reply.type != RedisReply::kArray) return false;
  bool versioned = false;
  for (size_t i = 0; i + 1 < reply.elements.size(); i += 2) {
    const std::string& field = reply.elements[i].text;
    if (field == kVersionField) {
      const std::string& v = reply.elements[i + 1].text;
      std::from_chars(v.data(), v.data() + v.size(), *version);
      versioned = true;
    } else {
      names->insert(field);
    }
  }
  return versioned;
}

std::optional<ClusterCommands::Pending> ClusterCommands::Answered(uint64_t id) {
  auto it = pending_.find(id);
  if (it == pending_.end()) return std::nullopt;
  Pending p = std::move(it->second);
  pending_.erase(it);
  return p;
}

std::vector<ClusterCommands::Pending> ClusterCommands::Abandon() {
  std::vector<Pending> abandoned;
  for (auto& [id, p] : pending_) abandoned.push_back(std::move(p));
  pending_.clear();
  return abandoned;
}

void ClusterCommands::Send(std::vector<std::string> words,
                           std::optional<Pending> pending,
                           ClusterActions* out) {
  uint64_t id = 0;
  if (pending) {
    id = next_id_++;
    pending_.emplace(id, std::move(*pending));
  }
  out->commands.push_back({id, std::move(words)});
}
