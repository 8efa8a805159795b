#ifndef CHAT_SERVER_RULES_ADMISSION_H_
#define CHAT_SERVER_RULES_ADMISSION_H_

#include <cstddef>
#include <map>
#include <string>
#include <string_view>

/// How many connections the server holds, in all and from one address,
/// so that one host cannot take every place. An IPv6 host usually holds
/// a whole /64, so IPv6 addresses are counted per /64. Pure bookkeeping.
class Admission {
 public:
  struct Limits {
    size_t total = 10000;
    size_t per_address = 20;
  };
  enum Verdict { kAdmit, kServerFull, kTooManyFromAddress };

  explicit Admission(Limits limits) : limits_(limits) {}

  /// Whether a newcomer from `address` ("IP:port") may come in; counted
  /// if so.
  Verdict Admit(std::string_view address);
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
};

#endif  // CHAT_SERVER_RULES_ADMISSION_H_
