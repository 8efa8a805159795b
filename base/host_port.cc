/*
 * Takes "host:port" apart and puts it together again. SplitHostPort writes its outputs only after
 * the last check, so a failure leaves both untouched, and the port is not checked to be a number.
 */
#include "base/host_port.h"

namespace {

Status AddressError(std::string_view hostport, const char* reason) {
  return Status::Error("address " + std::string(hostport) + ": " + reason);
}

}  // namespace

Status SplitHostPort(std::string_view hostport, std::string* host,
                     std::string* port) {
  size_t i = hostport.rfind(':');
  if (i == std::string_view::npos) {
    return AddressError(hostport, "missing port in address");
  }
  // Where the searches for stray brackets begin: 0 for a plain host, past the opening and the
  // closing bracket for a bracketed one.
  size_t j = 0, k = 0;
  std::string_view h;
  if (hostport[0] == '[') {
    size_t end = hostport.find(']');
    if (end == std::string_view::npos) {
      return AddressError(hostport, "missing ']' in address");
    }
    if (end + 1 == hostport.size()) {
      return AddressError(hostport, "missing port in address");
    }
    // The colon after "]" must be the last one. In "[a]::8888" it is at 3 but the last is at 4:
    // too many colons.
    if (end + 1 != i) {
      return AddressError(hostport, hostport[end + 1] == ':'
                                        ? "too many colons in address"
                                        : "missing port in address");
    }
    h = hostport.substr(1, end - 1);
    j = 1;
    k = end + 1;
  } else {
    h = hostport.substr(0, i);
    if (h.find(':') != std::string_view::npos) {
      return AddressError(hostport, "too many colons in address");
    }
  }
  if (hostport.find('[', j) != std::string_view::npos) {
    return AddressError(hostport, "unexpected '[' in address");
  }
  if (hostport.find(']', k) != std::string_view::npos) {
    return AddressError(hostport, "unexpected ']' in address");
  }
  *host = std::string(h);
  *port = std::string(hostport.substr(i + 1));
  return Status();
}

std::string JoinHostPort(std::string_view host, int64_t port) {
  std::string text(host);
  if (host.find(':') != std::string_view::npos) text = "[" + text + "]";
  return text + ":" + std::to_string(port);
}
