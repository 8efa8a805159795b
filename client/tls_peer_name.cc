/*
 * Settles which name the server's certificate is checked against and whether it is an IP address.
 * IPv4 is tried first, then IPv6; what neither accepts stays a host name.
 */
#include "client/tls_peer_name.h"

#include <arpa/inet.h>
#include <netinet/in.h>

namespace {

bool IsAddress(const std::string& text, int family) {
  in6_addr buffer;  // room for either family
  return inet_pton(family, text.c_str(), &buffer) == 1;
}

}  // namespace

Status ChooseTlsPeerName(std::string_view ip, std::string_view tls_name,
                         TlsPeerName* out) {
  std::string_view name = tls_name.empty() ? ip : tls_name;
  if (name.empty()) {
    return Status::Error(
        "tls: no server name to verify the certificate against (give "
        "-tls-name)");
  }
  if (name.find('\0') != std::string_view::npos) {
    return Status::Error("tls: the server name holds a zero byte");
  }
  std::string text(name);
  if (IsAddress(text, AF_INET)) {
    *out = {text, true};
    return Status();
  }
  // Stripped in a copy, so that text which turns out to be no address keeps its brackets.
  std::string address = text;
  if (address.size() > 2 && address.front() == '[' && address.back() == ']') {
    address = address.substr(1, address.size() - 2);
  }
  // The zone names a link of this machine; the certificate cannot.
  if (size_t zone = address.find('%'); zone != std::string::npos) {
    address.erase(zone);
  }
  if (IsAddress(address, AF_INET6)) {
    *out = {address, true};
    return Status();
  }
  *out = {text, false};
  return Status();
}
