/*
 * Turns what a node wants of Redis into command words queued on ClusterActions, and later matches
 * answers to their purpose by command id. Two maps carry that state: pending_ says what an awaited
 * answer is for, and calls_ keeps a script call's arguments in case it must go again. Log messages
 * gather in a batch that Send() and Call() flush before their own command, so the log takes them
 * in number order. When an answer comes, Retried() has to see it before Answered(), which erases
 * the entry in calls_ that a retry is built from.
 */
#include "server/cluster/cluster_commands.h"

#include <openssl/sha.h>

#include <array>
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
// Tested after a message is added, so a batch can pass this by part of its last message: two of
// 30000 bytes stay under 65536 and wait, a third takes it over.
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

// Every script this unit calls, with its SHA1 digest in hex, the name
// Redis knows it by.
struct Digest {
  const std::string* script;
  std::string sha;
};
// Hashes the scripts on the first call and keeps the result. A script called through Dispatch()
// needs an entry here, and the array's size has to match the list: a spare element would hold a
// null script, which the loop dereferences.
const std::array<Digest, 7>& Digests() {
  static const std::array<Digest, 7> digests = [] {
    std::array<Digest, 7> d = {{{&kAppendScript, ""},
                                {&kReadScript, ""},
                                {&kClaimScript, ""},
                                {&kRenameScript, ""},
                                {&kReleaseScript, ""},
                                {&kRefreshScript, ""},
                                {&kReapScript, ""}}};
    for (Digest& one : d) {
      unsigned char raw[SHA_DIGEST_LENGTH];
      SHA1(reinterpret_cast<const unsigned char*>(one.script->data()),
           one.script->size(), raw);
      static constexpr char kHex[] = "0123456789abcdef";
      for (unsigned char byte : raw) {
        one.sha += kHex[byte >> 4];
        one.sha += kHex[byte & 15];
      }
    }
    return d;
  }();
  return digests;
}

const std::string& ShaOf(const std::string& script) {
  for (const Digest& d : Digests()) {
    // Compared by address, not by text: callers pass the script object itself, since a copy would
    // find no digest.
    if (d.script == &script) return d.sha;
  }
  static const std::string none;
  return none;
}

}  // namespace

// new_epoch_ copies the member token_, as the parameter has been moved from by then; this relies
// on token_ being declared first. Until NewEpoch() is called, the token serves as the epoch
// offered.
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
  // The length test comes first, so the cuts below stay in range. For room "r", "chat:r:log" has 7
  // + 3 characters.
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
  // The count goes up in the left operand, which runs for each message; on the right it would be
  // skipped whenever the size test was already true.
  if (++batched_ >= kBatchLines || batch_.size() >= kBatchBytes) Flush(out);
}

void ClusterCommands::Flush(ClusterActions* out) {
  if (batched_ == 0) return;
  uint64_t id = next_append_id_++;
  pending_.emplace(id, Pending{Pending::kAppend, 0, "", "", {}});
  appending_ = true;
  // Dispatch() and not Call(): Call() flushes first, and with batched_ not yet reset that would
  // recurse without end.
  Dispatch(id, kAppendScript,
        {prefix_, token_, std::to_string(batched_), std::move(last_seq_),
         std::move(batch_), history_, new_epoch_},
        out);
  batch_.clear();
  last_seq_.clear();
  batched_ = 0;
}

std::vector<std::string> ClusterCommands::AppendOne(
    std::string_view message) const {
  // Builds a batch of one, apart from batch_, in the order Flush() uses after prefix and token:
  // count, last number, batch, history, epoch.
  std::string batch;
  AddToBatch(message, &batch);
  return {"1", std::string(SeqOf(message)), std::move(batch), history_,
          new_epoch_};
}

void ClusterCommands::Read(const std::string& epoch, uint64_t from,
                           uint64_t count, ClusterActions* out) {
  Call(kReadScript,
       {prefix_, epoch, std::to_string(from), std::to_string(count),
        new_epoch_},
       Pending{Pending::kRead, 0, "", "", {}}, out);
}

void ClusterCommands::Claim(UserId user, const std::string& name,
                            uint64_t version, std::string announcement,
                            ClusterActions* out) {
  // Redis runs a script as a unit, so no other node's command can fall between the claim and its
  // announcement in the log.
  std::vector<std::string> args = {prefix_, token_, Keys(name), name, ttl_,
                                   std::to_string(version)};
  for (std::string& w : AppendOne(announcement)) args.push_back(std::move(w));
  Call(kClaimScript, std::move(args), Pending{Pending::kClaim, user, name, "", {}}, out);
}

void ClusterCommands::Rename(UserId user, const std::string& name,
                             const std::string& old, uint64_t version,
                             std::string announcement, ClusterActions* out) {
  std::vector<std::string> args = {prefix_,   token_, Keys(name),
                                   name,      Keys(old), old,
                                   ttl_,      std::to_string(version)};
  for (std::string& w : AppendOne(announcement)) args.push_back(std::move(w));
  Call(kRenameScript, std::move(args), Pending{Pending::kRename, user, name, "", {}, version},
       out);
}

void ClusterCommands::Release(const std::string& name, uint64_t version,
                              std::string announcement, ClusterActions* out) {
  std::vector<std::string> args = {prefix_, token_, Keys(name), name,
                                   std::to_string(version)};
  for (std::string& w : AppendOne(announcement)) args.push_back(std::move(w));
  // Nothing awaits this answer, yet the call still gets an id and an entry in calls_, so that it
  // can go again after NOSCRIPT.
  Call(kReleaseScript, std::move(args), std::nullopt, out);
}

void ClusterCommands::Refresh(uint64_t version,
                              std::vector<std::pair<UserId, std::string>> names,
                              ClusterActions* out) {
  std::vector<std::string> args = {prefix_, token_, ttl_,
                                   std::to_string(version)};
  for (const auto& [user, name] : names) {
    args.push_back(Keys(name));
    args.push_back(name);
  }
  Call(kRefreshScript, std::move(args),
       Pending{Pending::kRefresh, 0, "", "", std::move(names)}, out);
}

void ClusterCommands::Reap(const std::string& token, ClusterActions* out) {
  Call(kReapScript, {prefix_, token}, std::nullopt, out);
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
  // HGETALL answers with a flat list of field, value, field, value, and an empty one for a missing
  // key. So "|version", "5", "ann", and a value give version 5 and the name "ann"; an empty list
  // gives false.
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
    // The number is read up to the "-", so "5-0" gives 5. An entry with more messages than its
    // position is refused, because the subtraction below would wrap: three messages cannot end at
    // position 2.
    if (error != std::errc() || end == id.data() ||
        !SplitBatch(entry.elements[1].elements[1].text, &messages) ||
        messages.size() > last) {
      return false;
    }
    // Three messages ending at 5 start the count at 2 and get positions 3, 4 and 5; with *from at
    // 4 the first is dropped.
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
  // The whole field must be a number, so "7x" fails, and 0 is refused because positions start at
  // 1.
  if (error != std::errc() || stop != end || *first == 0) return false;
  return SplitBatch(rest, messages) && !messages->empty();
}

std::optional<ClusterCommands::Pending> ClusterCommands::Answered(uint64_t id) {
  // Done for unawaited calls too, before the early return, or their arguments would stay in calls_
  // until the link is lost.
  calls_.erase(id);
  auto it = pending_.find(id);
  if (it == pending_.end()) return std::nullopt;
  Pending p = std::move(it->second);
  pending_.erase(it);
  // One batch at a time: Redis answers in order, so this one was the
  // last sent, or those after it are still under way.
  if (p.kind == Pending::kAppend) {
    // Batches have the highest ids in this ordered map, so an entry at or after kAppendIds means
    // that another batch is unanswered.
    appending_ = pending_.lower_bound(kAppendIds) != pending_.end();
  }
  return p;
}

// Returns the entries in order of id, so batches come last whatever the order of sending. The id
// counters run on, so an id from the lost link is not given to a new command.
std::vector<ClusterCommands::Pending> ClusterCommands::Abandon() {
  std::vector<Pending> abandoned;
  for (auto& [id, p] : pending_) abandoned.push_back(std::move(p));
  pending_.clear();
  calls_.clear();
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

void ClusterCommands::Connected(ClusterActions* out) {
  for (const Digest& d : Digests()) {
    out->commands.push_back({0, {"SCRIPT", "LOAD", *d.script}});
  }
}

bool ClusterCommands::Retried(uint64_t id, const RedisReply& reply,
                              ClusterActions* out) {
  auto it = calls_.find(id);
  if (it == calls_.end() || reply.type != RedisReply::kError ||
      reply.text.compare(0, 8, "NOSCRIPT") != 0) {
    return false;
  }
  std::vector<std::string> words = {"EVAL", *it->second.script, "0"};
  // The arguments can be moved out since the entry goes next. The new call is not put back in
  // calls_, so a second NOSCRIPT returns false here instead of starting a loop.
  for (std::string& w : it->second.args) words.push_back(std::move(w));
  calls_.erase(it);
  // Under a new id, at once, before the batch that waits: the log must
  // take a node's messages in the order of their numbers, and the calls
  // after this one that failed alike go again in their turn. EVAL puts
  // the script back in Redis's cache for the calls after them.
  uint64_t again = 0;
  auto p = pending_.find(id);
  if (p != pending_.end()) {
    // The new id stays in the old one's range: Answered() finds batches under way by that range,
    // and appending_ stays true until this answer comes.
    again = id >= kAppendIds ? next_append_id_++ : next_id_++;
    pending_.emplace(again, std::move(p->second));
    pending_.erase(p);
  } else {
    again = next_unawaited_id_++;
  }
  out->commands.push_back({again, std::move(words)});
  return true;
}

const std::string* ClusterCommands::ScriptOf(
    const std::vector<std::string>& words) {
  if (words.size() < 2) return nullptr;
  for (const Digest& d : Digests()) {
    if ((words[0] == "EVALSHA" && words[1] == d.sha) ||
        (words[0] == "EVAL" && words[1] == *d.script)) {
      return d.script;
    }
  }
  return nullptr;
}

void ClusterCommands::Call(const std::string& script,
                           std::vector<std::string> args,
                           std::optional<Pending> pending,
                           ClusterActions* out) {
  Flush(out);
  // Every call has an id, so that one Redis lacks the script of goes
  // again; those whose answer says nothing are not awaited.
  uint64_t id = pending ? next_id_++ : next_unawaited_id_++;
  if (pending) pending_.emplace(id, std::move(*pending));
  Dispatch(id, script, std::move(args), out);
}

void ClusterCommands::Dispatch(uint64_t id, const std::string& script,
                            std::vector<std::string> args,
                            ClusterActions* out) {
  // "0" is the count of Redis keys, so the scripts get all their words through ARGV.
  std::vector<std::string> words = {"EVALSHA", ShaOf(script), "0"};
  words.insert(words.end(), args.begin(), args.end());
  // Keeps the script's address, so the script has to outlive the call. The arguments are moved
  // only now, after being copied into the words above.
  calls_.emplace(id, Sent{&script, std::move(args)});
  out->commands.push_back({id, std::move(words)});
}
