#ifndef CHAT_CLIENT_DIALER_H_
#define CHAT_CLIENT_DIALER_H_

#include <sys/socket.h>

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/host_port.h"
#include "base/status.h"
#include "client/tcp_conn.h"

/// Connects over TCP to "host:port". An empty host is the local system;
/// IP literals are used as they are; other names go through the system
/// resolver. Addresses are tried in turn; when both IP families are
/// found, the other family joins 300 ms after the first attempt began
/// (or at once when the first family has failed) and the first
/// connection to stand wins. The socket gets TCP_NODELAY, keep-alive
/// probes every 15 s (three unanswered end it) and a limit of 30 s on a
/// write the peer does not acknowledge. Errors read "dial tcp ...", e.g.
/// "dial tcp 127.0.0.1:8888: connect: connection refused".
Status Dial(std::string_view address, TcpConn* conn);

/// One resolved address to connect to.
struct DialAddress {
  sockaddr_storage addr{};
  socklen_t len = 0;
  /// How errors name it: "IP:port", or ":port" for the local system.
  std::string label;
};

/// The connecting half of Dial, for addresses already resolved (in the
/// resolver's order): races them as Dial does and sets up the winner.
/// When none connects, the error is that of the first address.
Status DialAddresses(const std::vector<DialAddress>& addrs, TcpConn* conn);

/// The order in which DialAddresses tries addresses. Kept apart from
/// sockets and clocks so that the scheduling can be followed step by step.
class DialPlan {
 public:
  using Clock = std::chrono::steady_clock;

  /// How long the first address's family has the field to itself.
  static constexpr std::chrono::milliseconds kFallbackDelay{300};

  /// What the dialer does next.
  struct Step {
    enum Kind {
      kStart,   ///< start connecting to address `index`
      kWait,    ///< wait for an attempt to end, or until `until` if set
      kGiveUp,  ///< every address has failed
    };
    Kind kind = kGiveUp;
    size_t index = 0;
    std::optional<Clock::time_point> until;
  };

  /// `families[i]` is the address family (AF_INET, AF_INET6) of the i-th
  /// address. Those of the first address's family are the primaries, the
  /// others the fallbacks; each group is tried in its own order.
  explicit DialPlan(const std::vector<int>& families);

  /// The step to take at `now`. A kStart counts the attempt as begun.
  Step Next(Clock::time_point now);

  /// Reports that the attempt on address `index` has failed.
  void Failed(size_t index);

 private:
  /// The addresses of one family: tried one after another.
  struct Family {
    std::vector<size_t> indexes;
    size_t next = 0;  // position in `indexes` of the next to try
    std::optional<size_t> in_flight;

    bool CanStart() const { return !in_flight && next < indexes.size(); }
    bool Exhausted() const { return !in_flight && next == indexes.size(); }
    Step Start();
  };

  Family primary_;
  Family fallback_;
  Clock::time_point fallback_at_;  // set when the first primary starts
};

#endif  // CHAT_CLIENT_DIALER_H_
