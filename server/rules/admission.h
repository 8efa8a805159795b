#ifndef CHAT_SERVER_RULES_ADMISSION_H_
#define CHAT_SERVER_RULES_ADMISSION_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "server/rules/address_budget.h"

/// How many connections the server holds, in all and from one address,
/// so that one host cannot take every place, and how many one address
/// has opened lately, so that coming and going as fast as it can costs
/// it its place rather than the room. An IPv6 host usually holds a whole
/// /64, so IPv6 addresses are counted per /64. Pure bookkeeping: the
/// time comes in.
class Admission {
 public:
  using Clock = std::chrono::steady_clock;

  struct Limits {
    size_t total = 10000;
    size_t per_address = 20;
    /// Connections one address may open within `recent_window`, as a
    /// budget refilled evenly over it; 0: no limit.
    int64_t per_address_recent = 32;
    Clock::duration recent_window = std::chrono::minutes(10);
  };
  enum Verdict { kAdmit, kServerFull, kTooManyFromAddress, kTooOften };

  explicit Admission(Limits limits);

  /// Whether a newcomer from `address` ("IP:port") may come in at `now`;
  /// counted if so. A newcomer refused takes nothing from any budget.
  Verdict Admit(std::string_view address, Clock::time_point now);
  Verdict Admit(std::string_view address) {
    return Admit(address, Clock::now());
  }
  /// A connection from `address` has closed.
  void Release(std::string_view address);
  size_t total() const { return total_; }

  /// What addresses are counted by: the IPv4 address, or the /64 of an
  /// IPv6 one ("2001:db8:1:2::/64").
  static std::string KeyOf(std::string_view address);

 private:
  Limits limits_;
  size_t total_ = 0;
  std::map<std::string, size_t, std::less<>> per_key_;
  AddressBudget recent_;
};

#endif  // CHAT_SERVER_RULES_ADMISSION_H_
