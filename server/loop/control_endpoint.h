#ifndef CHAT_SERVER_LOOP_CONTROL_ENDPOINT_H_
#define CHAT_SERVER_LOOP_CONTROL_ENDPOINT_H_

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "base/status.h"
#include "server/control/control_answer.h"
#include "server/control/control_command.h"
#include "server/control/control_socket.h"
#include "server/loop/channel.h"

class Poller;

/// The control socket served through the loop's Poller: its listener and
/// the exchanges in progress. Each command line, once read and parsed,
/// goes to the handler, whose answer goes back at once, or later through
/// Answer() when the handler has none yet.
class ControlEndpoint {
 public:
  using Clock = ControlSocket::Clock;
  using Id = ControlSocket::Id;
  using Handler =
      std::function<std::optional<ControlAnswer>(Id, const ControlCommand&)>;

  ControlEndpoint() = default;
  ~ControlEndpoint();
  ControlEndpoint(const ControlEndpoint&) = delete;
  ControlEndpoint& operator=(const ControlEndpoint&) = delete;

  /// Serves the socket at `path`, each command to `handler`.
  Status Open(Poller* poller, const std::string& path, Handler handler);
  /// Answers command `id` (one the handler left unanswered).
  void Answer(Id id, const ControlAnswer& answer);

  std::optional<Clock::time_point> NextDeadline() const;
  /// Closes the exchanges past their deadline.
  void Expire(Clock::time_point now);

 private:
  void OnListener();
  void Watch(Id id);
  void OnReady(Id id);

  Poller* poller_ = nullptr;
  Handler handler_;
  std::unique_ptr<ControlSocket> socket_;
  Channel listener_;
  // After the socket: each watch ends before the exchanges go.
  std::map<Id, Channel> exchanges_;
};

#endif  // CHAT_SERVER_LOOP_CONTROL_ENDPOINT_H_
