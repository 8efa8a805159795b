/*
 * Shares bans and mutes through Redis and puts questions about users to the other nodes over one
 * channel. A "changed" message makes the node read the whole board again, and Reply hands over the
 * result. Ask opens a question, other nodes receive it in Message and answer with Tell, and Done
 * collects the answers until the expected number is in or Tick finds the deadline passed. Commands
 * leave through ClusterActions, results through News.
 */
#include "server/cluster/operator_board.h"

#include <charconv>
#include <utility>

#include "server/cluster/board_scripts.h"
#include "server/cluster/envelope.h"
#include "server/cluster/payload.h"
#include "server/control/control_answer.h"
#include "server/rules/clean_text.h"

namespace {

// The first word of a channel message, then the two kinds of question. They are compared as text,
// so all nodes must use the same words.
constexpr std::string_view kChanged = "changed";
constexpr std::string_view kAsk = "ask";
constexpr std::string_view kDone = "done";
constexpr std::string_view kSay = "say";
constexpr std::string_view kUsers = "users";
constexpr std::string_view kKick = "kick";

// The whole text must be the number: "" and "12x" are refused. The latter still writes 12 to `*n`,
// so the value counts only when this returns true.
template <typename Number>
bool ReadNumber(std::string_view text, Number* n) {
  auto [end, error] =
      std::from_chars(text.data(), text.data() + text.size(), *n);
  return error == std::errc() && end == text.data() + text.size();
}

std::string Seconds(OperatorReach::Time t) {
  return std::to_string(t.time_since_epoch().count());
}

std::optional<OperatorReach::Time> ReadTime(std::string_view text) {
  int64_t seconds = 0;
  if (!ReadNumber(text, &seconds)) return std::nullopt;
  return OperatorReach::Time(std::chrono::seconds(seconds));
}

// One user as a line of a "done" message.
std::string UserLine(const UserFacts& u) {
  std::string line;
  // Escaped one by one before joining, since a tab separates the fields here and a line feed
  // separates the users in Tell. ReadUserLine relies on this order.
  for (const std::string& field :
       {u.name, u.address, u.node, Seconds(u.since), std::to_string(u.lines),
        std::to_string(u.queued_bytes), std::string(u.held ? "1" : "0")}) {
    if (!line.empty()) line += '\t';
    line += EscapeField(field);
  }
  return line;
}

bool ReadUserLine(std::string_view line, UserFacts* u) {
  std::vector<std::string> f;
  std::string_view field;
  while (CutField(&line, '\t', &field)) f.emplace_back(field);
  // The last field has no tab after it; CutField leaves it in `line`.
  f.emplace_back(line);
  if (f.size() != 7) return false;
  // Unescaped only after the split, or a tab inside a field would count as a separator.
  for (std::string& text : f) {
    std::string plain;
    if (!UnescapeField(text, &plain)) return false;
    text = std::move(plain);
  }
  std::optional<OperatorReach::Time> since = ReadTime(f[3]);
  // May fill part of `*u` before it fails, so callers use the user only on true.
  if (!since || !ReadNumber(f[4], &u->lines) ||
      !ReadNumber(f[5], &u->queued_bytes)) {
    return false;
  }
  // Whatever Redis is trusted with, a name from elsewhere is cleaned.
  u->name = payload::Name(f[0]);
  u->address = std::move(f[1]);
  u->node = std::move(f[2]);
  u->since = *since;
  u->held = f[6] == "1";
  return true;
}

}  // namespace

// Room "lobby" gives the prefix "chat:lobby:" and the channel "chat:lobby:ops".
OperatorBoard::OperatorBoard(const std::string& room, std::string token)
    : prefix_("chat:" + room + ":"),
      channel_(prefix_ + "ops"),
      token_(std::move(token)) {}

void OperatorBoard::Send(std::vector<std::string> words, bool read,
                         ClusterActions* out) {
  uint64_t id = next_id_++;
  // Remembers which replies carry a board; Reply drops the others.
  if (read) reads_.insert(id);
  out->commands.push_back({id, std::move(words)});
}

void OperatorBoard::Read(ClusterActions* out) {
  Send({"EVAL", kReadBoardScript, "0", prefix_}, true, out);
}

void OperatorBoard::Ban(const OperatorReach::SharedBan& ban,
                        ClusterActions* out) {
  // The time and the reason share one value; ReadBoard cuts at the first space, so the reason may
  // hold spaces. A ban without an end is sent with 0 as its time left.
  Send({"EVAL", kPinScript, "0", prefix_, "ban", ban.mask,
        Seconds(ban.since) + " " + ban.reason,
        std::to_string(ban.left ? ban.left->count() : 0)},
       false, out);
}

void OperatorBoard::Unban(const std::string& mask, ClusterActions* out) {
  Send({"EVAL", kUnpinScript, "0", prefix_, "ban", mask}, false, out);
}

void OperatorBoard::Mute(const OperatorReach::SharedMute& mute,
                         ClusterActions* out) {
  Send({"EVAL", kPinScript, "0", prefix_, "mute", mute.key, Seconds(mute.until),
        std::to_string(mute.left.count())},
       false, out);
}

void OperatorBoard::Say(const std::string& text, ClusterActions* out) {
  // Carries our token, by which Message passes over our own words when the channel brings them
  // back.
  Send({"PUBLISH", channel_, std::string(kSay) + " " + token_ + " " + text},
       false, out);
}

void OperatorBoard::Ask(Clock::time_point now, uint64_t handle,
                        const std::string& pattern, const std::string& kick,
                        const std::string& reason, size_t expected,
                        ClusterActions* out) {
  // Begins with our token and "#", so that we know our own question when it comes back, and the
  // count keeps two questions apart.
  std::string ask = token_ + "#" + std::to_string(next_ask_++);
  Question& q = questions_[ask];
  q.handle = handle;
  q.expected = expected;
  // Bounds the wait for nodes that never answer.
  q.deadline = now + kWait;
  q.gathered.handle = handle;
  std::string message = std::string(kAsk) + " " + ask + " ";
  // A kick reads like "ask n/1#3 kick bob too loud": Message cuts off the name at the next space
  // and takes the rest as the reason.
  message += kick.empty() ? std::string(kUsers) + " " + pattern
                          : std::string(kKick) + " " + kick + " " + reason;
  Send({"PUBLISH", channel_, std::move(message)}, false, out);
}

void OperatorBoard::Tell(const std::string& ask,
                         const std::vector<UserFacts>& users,
                         ClusterActions* out) {
  // Sent even when no user matched, because the asking node counts answers, not users.
  std::string message = std::string(kDone) + " " + ask;
  for (const UserFacts& u : users) message += "\n" + UserLine(u);
  Send({"PUBLISH", channel_, std::move(message)}, false, out);
}

void OperatorBoard::Message(std::string_view text, News* news,
                            ClusterActions* out) {
  if (text == kChanged) {
    Read(out);
    return;
  }
  std::string_view word, ask;
  if (!CutField(&text, ' ', &word)) return;
  if (word == kDone) {
    Done(text, news);
    return;
  }
  std::string_view from;
  // Our own words fail the last test and fall through to the question check below, which stops
  // them because the word is not "ask".
  if (word == kSay && CutField(&text, ' ', &from) && from != token_) {
    news->says.push_back(CleanText(text));  // as a user's line would be
    return;
  }
  std::string_view kind;
  // The "#" is part of the comparison: without it token "n/1" would also match a question from
  // "n/12".
  if (word != kAsk || !CutField(&text, ' ', &ask) ||
      !CutField(&text, ' ', &kind) || ask.empty() ||
      ask.substr(0, token_.size() + 1) == token_ + "#") {
    return;  // not a question, or one of ours
  }
  OperatorReach::Question q;
  q.ask = std::string(ask);
  if (kind == kUsers) {
    q.pattern = std::string(text);
  } else if (kind == kKick) {
    std::string_view name;
    // No space means no reason: the swap makes the whole text the name and leaves the reason
    // empty.
    if (!CutField(&text, ' ', &name)) std::swap(name, text);
    q.kick = payload::Name(name);
    q.reason = std::string(text);
    // In Ask an empty kick means a listing, so a name that cleaning leaves empty is not passed on
    // as a kick.
    if (q.kick.empty()) return;
  } else {
    return;
  }
  news->questions.push_back(std::move(q));
}

void OperatorBoard::Done(std::string_view text, News* news) {
  std::string_view ask, line;
  if (!CutField(&text, '\n', &ask)) std::swap(ask, text);  // nobody listed
  auto it = questions_.find(std::string(ask));
  if (it == questions_.end()) return;  // another node's, or too late
  OperatorReach::Gathered& g = it->second.gathered;
  while (!text.empty()) {
    // The last line has no line feed; the exchange takes it and empties `text`, which ends the
    // loop.
    if (!CutField(&text, '\n', &line)) line = std::exchange(text, {});
    UserFacts u;
    // An unreadable line costs only that user; the answer still counts.
    if (ReadUserLine(line, &u)) g.users.push_back(std::move(u));
  }
  // With two expected, the first answer leaves the question open and the second closes it. Finish
  // erases the entry, so `g` must not be used after it.
  if (++g.answers >= it->second.expected) Finish(it, news);
}

void OperatorBoard::Finish(std::map<std::string, Question>::iterator it,
                           News* news) {
  Question& q = it->second;
  // Three expected and one answered gives two missing. The test keeps the unsigned subtraction
  // from wrapping when more answered than expected.
  q.gathered.missing =
      q.expected > q.gathered.answers ? q.expected - q.gathered.answers : 0;
  news->gathered.push_back(std::move(q.gathered));
  questions_.erase(it);
}

void OperatorBoard::Reply(uint64_t id, const RedisReply& reply, News* news) {
  if (reads_.erase(id) == 0) return;  // a write: its ring says the rest
  // Read into a separate News, so that a malformed reply leaves the caller's untouched. The lists
  // replace what was there, as each read brings the whole board.
  News read;
  if (!ReadBoard(reply, &read)) return;
  news->read = true;
  news->bans = std::move(read.bans);
  news->mutes = std::move(read.mutes);
}

void OperatorBoard::Tick(Clock::time_point now, News* news) {
  for (auto it = questions_.begin(); it != questions_.end();) {
    // Taken first, because Finish erases the entry `it` points to.
    auto next = std::next(it);
    // With nobody expected no answer will ever close the question, so the first tick does, without
    // waiting for the deadline.
    if (now >= it->second.deadline || it->second.expected == 0) {
      Finish(it, news);
    }
    it = next;
  }
}

std::optional<OperatorBoard::Clock::time_point> OperatorBoard::NextTick()
    const {
  // Stays empty while no question is open: then there is nothing to wake up for.
  std::optional<Clock::time_point> next;
  for (const auto& [ask, q] : questions_) {
    if (!next || q.deadline < *next) next = q.deadline;
  }
  return next;
}

bool OperatorBoard::ReadBoard(const RedisReply& reply, News* news) {
  // The board is a flat array, four elements to an entry: kind, key, value and time left. An empty
  // array is a valid board with no entries.
  if (reply.type != RedisReply::kArray || reply.elements.size() % 4 != 0) {
    return false;
  }
  const std::vector<RedisReply>& e = reply.elements;
  for (size_t i = 0; i < e.size(); i += 4) {
    if (e[i].type != RedisReply::kString ||
        e[i + 1].type != RedisReply::kString ||
        e[i + 2].type != RedisReply::kString ||
        e[i + 3].type != RedisReply::kInteger) {
      return false;
    }
    // `since` starts as the whole value because CutField leaves it alone when there is no space. A
    // mute's "1700" is then all time, while a ban's "1700 spam" splits into 1700 and "spam".
    std::string_view value = e[i + 2].text, since = value;
    std::string reason;
    if (CutField(&value, ' ', &since)) reason = std::string(value);
    std::optional<OperatorReach::Time> t = ReadTime(since);
    int64_t left = e[i + 3].integer;
    if (!t) continue;  // not written by a node: ignored, not trusted
    // A negative time left means a ban without an end; a mute must have one, so such a mute is
    // passed over, as is an unknown kind.
    if (e[i].text == "ban") {
      news->bans.push_back({e[i + 1].text, *t,
                            left >= 0
                                ? std::optional(OperatorReach::Millis(left))
                                : std::nullopt,
                            std::move(reason)});
    } else if (e[i].text == "mute" && left >= 0) {
      news->mutes.push_back({e[i + 1].text, *t, OperatorReach::Millis(left)});
    }
  }
  return true;
}
