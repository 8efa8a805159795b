#include "server/cluster/cluster_commands.h"

#include <charconv>

#include "server/cluster/cluster_scripts.h"
#include "server/cluster/envelope.h"
#include "server/cluster/log_batch.h"
#include "server/rules/names.h"

namespace {

// The field of a node's name hash that holds its list's version; no name
// can hold a "|".
constexpr std::string_view kVersionField = "|version";

// A batch goes at the end of the loop's round, or once it holds this
// many lines or bytes: bounded work for one call of the script.
constexpr size_t kBatchLines = 256;
constexpr size_t kBatchBytes = 64 * 1024;

// Every key of `name` (NameKeys()) in one word, as the scripts take
// them: "KEY|KEY".
std::string Keys(const std::string& name) {
  std::string word;
  for (const std::string& key : NameKeys(name)) {
    if (!word.empty()) word += '|';
    word += key;
  }
  return word;
}

// The number of message `message`, as its envelope's second field.
std::string_view SeqOf(std::string_view message) {
  std::string_view rest = message, token, seq;
  if (!CutField(&rest, ' ', &token) || !CutField(&rest, ' ', &seq)) return "";
  return seq;
}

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

void ClusterCommands::Append(std::string_view message, ClusterActions* out) {
  AddToBatch(message, &batch_);
  last_seq_ = SeqOf(message);
  if (++batched_ >= kBatchLines || batch_.size() >= kBatchBytes) Flush(out);
}

void ClusterCommands::Flush(ClusterActions* out) {
  if (batched_ == 0) return;
  uint64_t id = next_append_id_++;
  pending_.emplace(id, Pending{Pending::kAppend, 0, "", "", {}});
  appending_ = true;
  out->commands.push_back(
      {id,
       {"EVAL", kAppendScript, "0", prefix_, token_, std::to_string(batched_),
        std::move(last_seq_), std::move(batch_), history_, new_epoch_}});
  batch_.clear();
  last_seq_.clear();
  batched_ = 0;
}

std::vector<std::string> ClusterCommands::AppendOne(
    std::string_view message) const {
  std::string batch;
  AddToBatch(message, &batch);
  return {"1", std::string(SeqOf(message)), std::move(batch), history_,
          new_epoch_};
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
  std::vector<std::string> words = {"EVAL", kClaimScript,  "0",
                                    prefix_, token_,        Keys(name),
                                    name,    ttl_,          std::to_string(version)};
  for (std::string& w : AppendOne(announcement)) words.push_back(std::move(w));
  Send(std::move(words), Pending{Pending::kClaim, user, name, "", {}}, out);
}

void ClusterCommands::Rename(UserId user, const std::string& name,
                             const std::string& old, uint64_t version,
                             std::string announcement, ClusterActions* out) {
  std::vector<std::string> words = {
      "EVAL",       kRenameScript, "0",  prefix_, token_,
      Keys(name),   name,          Keys(old), old, ttl_,
      std::to_string(version)};
  for (std::string& w : AppendOne(announcement)) words.push_back(std::move(w));
  Send(std::move(words), Pending{Pending::kRename, user, name, "", {}, version},
       out);
}

void ClusterCommands::Release(const std::string& name, uint64_t version,
                              std::string announcement, ClusterActions* out) {
  std::vector<std::string> words = {"EVAL", kReleaseScript, "0",
                                    prefix_, token_,         Keys(name),
                                    name,    std::to_string(version)};
  for (std::string& w : AppendOne(announcement)) words.push_back(std::move(w));
  Send(std::move(words), std::nullopt, out);
}

void ClusterCommands::Refresh(uint64_t version,
                              std::vector<std::pair<UserId, std::string>> names,
                              ClusterActions* out) {
  std::vector<std::string> words = {
      "EVAL", kRefreshScript,         "0", prefix_, token_,
      ttl_,   std::to_string(version)};
  for (const auto& [user, name] : names) {
    words.push_back(Keys(name));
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
  // Each entry: its id "POSITION-0", the position of its last message,
  // then its fields: "b", the batch. Messages before the read's first
  // position are not asked for.
  for (const RedisReply& entry : e[3].elements) {
    if (entry.elements.size() != 2 || entry.elements[1].elements.size() != 2) {
      return false;
    }
    const std::string& id = entry.elements[0].text;
    uint64_t last = 0;
    auto [end, error] = std::from_chars(id.data(), id.data() + id.size(), last);
    std::vector<std::string_view> messages;
    if (error != std::errc() || end == id.data() ||
        !SplitBatch(entry.elements[1].elements[1].text, &messages) ||
        messages.size() > last) {
      return false;
    }
    uint64_t at = last - messages.size();
    for (std::string_view m : messages) {
      if (++at >= *from) entries->push_back({at, std::string(m)});
    }
  }
  return true;
}

bool ClusterCommands::ReadRing(std::string_view text, std::string_view* epoch,
                               uint64_t* first,
                               std::vector<std::string_view>* messages) {
  std::string_view rest = text, position;
  if (!CutField(&rest, ' ', epoch) || !CutField(&rest, ' ', &position) ||
      epoch->empty() || position.empty()) {
    return false;
  }
  const char* end = position.data() + position.size();
  auto [stop, error] = std::from_chars(position.data(), end, *first);
  if (error != std::errc() || stop != end || *first == 0) return false;
  return SplitBatch(rest, messages) && !messages->empty();
}

std::optional<ClusterCommands::Pending> ClusterCommands::Answered(uint64_t id) {
  auto it = pending_.find(id);
  if (it == pending_.end()) return std::nullopt;
  Pending p = std::move(it->second);
  pending_.erase(it);
  // One batch at a time: Redis answers in order, so this one was the
  // last sent, or those after it are still under way.
  if (p.kind == Pending::kAppend) {
    appending_ = pending_.lower_bound(kAppendIds) != pending_.end();
  }
  return p;
}

std::vector<ClusterCommands::Pending> ClusterCommands::Abandon() {
  std::vector<Pending> abandoned;
  for (auto& [id, p] : pending_) abandoned.push_back(std::move(p));
  pending_.clear();
  batch_.clear();
  last_seq_.clear();
  batched_ = 0;
  appending_ = false;
  return abandoned;
}

void ClusterCommands::Send(std::vector<std::string> words,
                           std::optional<Pending> pending,
                           ClusterActions* out) {
  Flush(out);
  uint64_t id = 0;
  if (pending) {
    id = next_id_++;
    pending_.emplace(id, std::move(*pending));
  }
  out->commands.push_back({id, std::move(words)});
}
