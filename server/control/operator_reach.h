#ifndef CHAT_SERVER_CONTROL_OPERATOR_REACH_H_
#define CHAT_SERVER_CONTROL_OPERATOR_REACH_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "server/control/users_answer.h"

/// How far the operator's desk reaches past this server: in a room
/// shared with other servers, the bans and mutes are the room's (kept
/// where every server reads them, expiring there by themselves), and a
/// kick or a `users` is asked of every server. The desk asks; what comes
/// back waits in News until the desk takes it, once a round.
class OperatorReach {
 public:
  using Time = std::chrono::sys_seconds;
  using Millis = std::chrono::milliseconds;

  /// A ban as the room keeps it; `left`: how long it has to run (none:
  /// until lifted).
  struct SharedBan {
    std::string mask;
    Time since;
    std::optional<Millis> left;
    std::string reason;
    bool operator==(const SharedBan&) const = default;
  };
  /// A mute of a name (its NameKey()), shown as lasting until `until`,
  /// with `left` to run.
  struct SharedMute {
    std::string key;
    Time until;
    Millis left{0};
    bool operator==(const SharedMute&) const = default;
  };
  /// Another server wants the users here (`kick` empty) or the user
  /// `kick` kicked with `reason`; answered with Tell(ask, ...).
  struct Question {
    std::string ask;
    std::string pattern;
    std::string kick;
    std::string reason;
    bool operator==(const Question&) const = default;
  };
  /// What came back for Ask(handle, ...): every answer, and how many of
  /// the servers asked did not answer in time.
  struct Gathered {
    uint64_t handle = 0;
    std::vector<UserFacts> users;
    size_t answers = 0;
    size_t missing = 0;
  };
  struct News {
    /// The room's bans and mutes, read whole (when `read`).
    bool read = false;
    std::vector<SharedBan> bans;
    std::vector<SharedMute> mutes;
    std::vector<Question> questions;
    std::vector<Gathered> gathered;
    /// Lines an operator had another server say to everybody.
    std::vector<std::string> says;
  };

  virtual ~OperatorReach() = default;

  /// This server's name among the others.
  virtual std::string NodeName() const = 0;
  /// Whether the others can be reached now.
  virtual bool InTouch() const = 0;
  /// The server another of whose users is called `name` (as names
  /// compare); empty when none is.
  virtual std::string NodeOf(const std::string& name) const = 0;

  virtual void Ban(const std::string& mask, Time since,
                   std::optional<std::chrono::seconds> length,
                   const std::string& reason) = 0;
  virtual void Unban(const std::string& mask) = 0;
  virtual void Mute(const std::string& key, Time until,
                    std::chrono::seconds length) = 0;
  /// Has every other server say `text` to its users.
  virtual void Say(const std::string& text) = 0;
  /// Asks every other server for its users fitting `pattern`, or the
  /// server of `kick` to kick them; the answers come back as Gathered
  /// under `handle`.
  virtual void Ask(uint64_t handle, const std::string& pattern,
                   const std::string& kick, const std::string& reason) = 0;
  /// Answers another server's question: the users here it asked for, or
  /// none (a kick done).
  virtual void Tell(const std::string& ask,
                    const std::vector<UserFacts>& users) = 0;

  /// What has come back since the last call.
  virtual News TakeNews() = 0;
  /// The link's figures: up now, reconnections so far, and how long
  /// each line from another server took to come, since the last call.
  virtual uint64_t Reconnections() const = 0;
  virtual std::vector<double> TakeLineTimes() = 0;
};

#endif  // CHAT_SERVER_CONTROL_OPERATOR_REACH_H_
