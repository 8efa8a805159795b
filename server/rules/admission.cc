/*
 * Decides whether a new connection may come in, and keeps the books for it. Admit() checks the
 * total, then the address's open connections, then its recent budget, and counts the newcomer once
 * all three pass. Release() lowers the two counts but gives nothing back to the recent budget, so
 * quick reconnecting still uses that up.
 */
#include "server/rules/admission.h"

#include <arpa/inet.h>
#include <netinet/in.h>

// The refill is the window shared out: 10 minutes / 32 gives one every 18.75 s. A limit of 0 must
// not be divided by.
Admission::Admission(Limits limits)
    : limits_(limits),
      recent_(limits.per_address_recent,
              limits.per_address_recent > 0
                  ? limits.recent_window / limits.per_address_recent
                  : Clock::duration{}) {}

Admission::Verdict Admission::Admit(std::string_view address,
                                    Clock::time_point now) {
  if (total_ >= limits_.total) return kServerFull;
  std::string key = KeyOf(address);
  auto it = per_key_.find(key);
  if (it != per_key_.end() && it->second >= limits_.per_address) {
    return kTooManyFromAddress;
  }
  // An address with no entry passes the test above, so a limit of 0 needs its own.
  if (limits_.per_address == 0) return kTooManyFromAddress;
  // Taken last, so that a newcomer refused for another reason does not
  // pay for it.
  if (!recent_.Take(key, now)) return kTooOften;
  size_t& n = it != per_key_.end() ? it->second : per_key_[key];
  ++n;
  ++total_;
  return kAdmit;
}

void Admission::Release(std::string_view address) {
  auto it = per_key_.find(KeyOf(address));
  if (it == per_key_.end() || it->second == 0) return;
  if (--it->second == 0) per_key_.erase(it);
  --total_;
}

std::string Admission::KeyOf(std::string_view address) {
  std::string host(address.substr(0, address.rfind(':')));
  if (host.size() < 2 || host.front() != '[') return host;
  host = host.substr(1, host.size() - 2);
  host = host.substr(0, host.find('%'));  // a zone is not part of it
  in6_addr a;
  if (::inet_pton(AF_INET6, host.c_str(), &a) != 1) return host;
  // Clears the low 64 bits: [2001:db8:1:2::9]:81 becomes 2001:db8:1:2::/64.
  for (int i = 8; i < 16; ++i) a.s6_addr[i] = 0;
  char text[INET6_ADDRSTRLEN];
  ::inet_ntop(AF_INET6, &a, text, sizeof text);
  return std::string(text) + "/64";
}
