#ifndef CHAT_SERVER_LOOP_OPERATOR_DESK_H_
#define CHAT_SERVER_LOOP_OPERATOR_DESK_H_

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/status.h"
#include "server/control/awaited_answers.h"
#include "server/control/ban_list.h"
#include "server/control/control_command.h"
#include "server/control/control_socket.h"
#include "server/control/mute_list.h"
#include "server/control/operator_reach.h"
#include "server/control/users_answer.h"
#include "server/loop/control_endpoint.h"
#include "server/loop/metrics_endpoint.h"
#include "server/loop/user_connection.h"
#include "server/metrics/metrics.h"
#include "server/rules/outgoing.h"
#include "server/rules/request.h"
#include "server/rules/room.h"

class Poller;

/// The operator's desk in the server's loop: the control socket served
/// through the loop's Poller, its commands carried out on the loop's
/// connections, the bans and the mutes (kept in the state directory).
/// In a room shared with other servers the bans and mutes are the
/// room's, read whole whenever they change, and `users` and `kick` are
/// asked of the others too (the room's OperatorReach): the command's
/// answer waits for theirs, the loop does not. The loop asks it about
/// newcomers and lines; it acts on users only through the Floor.
class OperatorDesk {
 public:
  using Clock = std::chrono::steady_clock;

  /// What the desk acts through: the loop.
  class Floor {
   public:
    virtual ~Floor() = default;
    /// Sends `c` `last_line` past any limit and closes it, leaving the
    /// room; the log says `why`.
    virtual void Eject(UserConnection& c, const std::string& last_line,
                       const std::string& why) = 0;
    /// Delivers lines the desk has the server say.
    virtual void DeliverFromDesk(std::vector<Outgoing>* out) = 0;
  };

  OperatorDesk(Floor* floor, UserConnections* connections, Room* room,
               Metrics* metrics);
  ~OperatorDesk();
  OperatorDesk(const OperatorDesk&) = delete;
  OperatorDesk& operator=(const OperatorDesk&) = delete;

  /// Reads the bans and mutes kept in `state_dir` (none: they last
  /// until the server stops; in a shared room Redis keeps them); a
  /// corrupt file is an error naming it.
  Status LoadBans(const std::string& state_dir);
  /// Serves the control socket at `path` through `poller`.
  Status Open(Poller* poller, const std::string& path);
  /// Serves /metrics on `address` ("IP:PORT", port 0: a free one, which
  /// the log names) through `poller`.
  Status OpenMetrics(Poller* poller, const std::string& address);

  /// The last line for a newcomer from `address` ("IP:port") that a ban
  /// keeps out; nothing when none does.
  std::optional<std::string> TurnAway(const std::string& address) const;
  /// Turns away the newcomer on the plain socket `fd` from `address` if
  /// a ban keeps it out: one try at its one line, a log line (one a
  /// second at most, with a count of the others). True when it did.
  bool RefuseBanned(int fd, const std::string& address);
  /// Ends `c`, not yet in the room, with its one line if a ban keeps it
  /// out (a TLS newcomer, once its handshake is done). True when it did.
  bool EjectBanned(UserConnection& c);
  /// Whether `request` from `id` goes to nobody: its user is muted. The
  /// first time, they are told until when.
  bool Silences(UserId id, const Request& request, std::vector<Outgoing>* out);

  /// The control connections' next deadline.
  std::optional<Clock::time_point> NextDeadline() const;
  /// Closes the control connections past their deadline, and acts on
  /// what the other servers of the room said.
  void Expire(Clock::time_point now);

 private:
  void Answer(ControlSocket::Id id, const ControlAnswer& answer);
  /// The answer, or none when it waits for the other servers'.
  std::optional<ControlAnswer> Execute(ControlSocket::Id id,
                                       const ControlCommand& command);
  std::vector<UserFacts> UsersHere(const std::string& pattern) const;
  std::optional<ControlAnswer> Users(ControlSocket::Id id,
                                     const std::string& pattern);
  std::optional<ControlAnswer> Kick(ControlSocket::Id id,
                                    const std::string& name,
                                    const std::string& reason);
  /// Kicks the user here called `name`; false when there is none.
  bool KickHere(const std::string& name, const std::string& reason);
  /// Ends every connection that a ban keeps out now.
  void EjectBanned();
  /// What the other servers of the room said.
  void Hear(OperatorReach::News news);
  ControlAnswer Ban(const ControlCommand& command);
  ControlAnswer Unban(const AddressMask& mask);
  ControlAnswer Mute(const std::string& name, std::chrono::seconds length);
  ControlAnswer Say(const std::string& text);
  /// Has the server say `text` to its own users.
  void SayHere(const std::string& text);
  ControlAnswer Stats();
  /// Brings the gauges up to date, for a scrape or `stats`.
  void Gauge();
  /// Writes the bans and mutes to the state directory, if there is one.
  Status SaveBans();

  Floor* floor_;
  UserConnections* connections_;
  Room* room_;
  OperatorReach* reach_;  // null on a lone server
  Metrics* metrics_;
  uint64_t reconnections_told_ = 0;
  AwaitedAnswers awaited_;
  std::string ban_file_;  // empty without a state directory
  Clock::time_point last_refusal_log_{};
  size_t refusals_unlogged_ = 0;
  BanList bans_;
  MuteList mutes_;
  ControlEndpoint control_;
  MetricsEndpoint metrics_endpoint_;
};

#endif  // CHAT_SERVER_LOOP_OPERATOR_DESK_H_
