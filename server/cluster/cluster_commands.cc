#include "server/cluster/cluster_commands.h"

#include <charconv>

#include "server/cluster/cluster_scripts.h"
#include "server/cluster/envelope.h"
#include "server/rules/names.h"

namespace {

// The field of a node's name hash that holds its list's version; no name
// can hold a "|".
constexpr std::string_view kVersionField = "|version";

}  // namespace

ClusterCommands::ClusterCommands(const std::string& room, std::string token,
                                 ClusterTiming::ms name_ttl, uint64_t history)
    : prefix_("chat:" + room + ":"),
      token_(std::move(token)),
      ttl_(std::to_string(name_ttl.count())),
      history_(std::to_string(history)),
      new_epoch_(token_) {}

std::vector<std::string> ClusterCommands::Channels() const {
  return {prefix_ + "all", prefix_ + "log"};
}

bool ClusterCommands::IsLog(std::string_view channel) const {
  return channel.size() == prefix_.size() + 3 &&
         channel.substr(0, prefix_.size()) == prefix_ &&
         channel.substr(prefix_.size()) == "log";
}

void ClusterCommands::Publish(std::string message, ClusterActions* out) {
  Send({"PUBLISH", prefix_ + "all", std::move(message)}, std::nullopt, out);
}

void ClusterCommands::Append(std::string message, ClusterActions* out) {
  Send({"EVAL", kAppendScript, "0", prefix_, token_, std::move(message),
        history_, new_epoch_},
       std::nullopt, out);
}

void ClusterCommands::Read(const std::string& epoch, uint64_t from,
                           uint64_t count, ClusterActions* out) {
  Send({"EVAL", kReadScript, "0", prefix_, epoch, std::to_string(from),
        std::to_string(count), new_epoch_},
       Pending{Pending::kRead, 0, "", "", {}}, out);
}

void ClusterCommands::Claim(UserId user, const std::string& name,
                            uint64_t version, std::string announcement,
                            ClusterActions* out) {
  Send({"EVAL", kClaimScript, "0", prefix_, token_, NameKey(name), name, ttl_,
        std::to_string(version), std::move(announcement), history_, new_epoch_},
       Pending{Pending::kClaim, user, name, "", {}}, out);
}

void ClusterCommands::Rename(UserId user, const std::string& name,
                             const std::string& old, uint64_t version,
                             std::string announcement, ClusterActions* out) {
  Send({"EVAL", kRenameScript, "0", prefix_, token_, NameKey(name), name,
        NameKey(old), old, ttl_, std::to_string(version),
        std::move(announcement), history_, new_epoch_},
       Pending{Pending::kRename, user, name, "", {}, version}, out);
}

void ClusterCommands::Release(const std::string& name, uint64_t version,
                              std::string announcement, ClusterActions* out) {
  Send({"EVAL", kReleaseScript, "0", prefix_, token_, NameKey(name), name,
        std::to_string(version), std::move(announcement), history_, new_epoch_},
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

bool ClusterCommands::ReadLogAnswer(const RedisReply& reply, std::string* epoch,
                                    uint64_t* head, uint64_t* from,
                                    std::vector<RoomLog::Entry>* entries) {
  const std::vector<RedisReply>& e = reply.elements;
  if (reply.type != RedisReply::kArray || e.size() != 4 ||
      e[0].type != RedisReply::kString || e[1].type != RedisReply::kInteger ||
      e[2].type != RedisReply::kInteger || e[3].type != RedisReply::kArray ||
      e[1].integer < 0 || e[2].integer < 0) {
    return false;
  }
  *epoch = e[0].text;
  *head = static_cast<uint64_t>(e[1].integer);
  *from = static_cast<uint64_t>(e[2].integer);
  // Each entry: its id "POSITION-0", then its fields: "m", the message.
  for (const RedisReply& entry : e[3].elements) {
    if (entry.elements.size() != 2 || entry.elements[1].elements.size() != 2) {
      return false;
    }
    const std::string& id = entry.elements[0].text;
    uint64_t at = 0;
    auto [end, error] = std::from_chars(id.data(), id.data() + id.size(), at);
    if (error != std::errc() || end == id.data()) return false;
    entries->push_back({at, entry.elements[1].elements[1].text});
  }
  return true;
}

bool ClusterCommands::ReadRing(std::string_view text, std::string_view* epoch,
                               uint64_t* at, std::string_view* message) {
  std::string_view rest = text, position;
  if (!CutField(&rest, ' ', epoch) || !CutField(&rest, ' ', &position) ||
      epoch->empty() || position.empty()) {
    return false;
  }
  const char* end = position.data() + position.size();
  auto [stop, error] = std::from_chars(position.data(), end, *at);
  if (error != std::errc() || stop != end) return false;
  *message = rest;
  return true;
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
