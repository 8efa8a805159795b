#include "server/rules/admission.h"

#include <arpa/inet.h>
#include <netinet/in.h>

Admission::Verdict Admission::Admit(std::string_view address) {
  if (total_ >= limits_.total) return kServerFull;
  size_t& n = per_key_[KeyOf(address)];
  if (n >= limits_.per_address) {
    if (n == 0) per_key_.erase(KeyOf(address));
    return kTooManyFromAddress;
  }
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
  for (int i = 8; i < 16; ++i) a.s6_addr[i] = 0;
  char text[INET6_ADDRSTRLEN];
  ::inet_ntop(AF_INET6, &a, text, sizeof text);
  return std::string(text) + "/64";
}
