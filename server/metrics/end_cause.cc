#include "server/metrics/end_cause.h"

namespace {

bool Begins(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

}  // namespace

Metrics::End EndCause(std::string_view why) {
  using End = Metrics::End;
  if (Begins(why, "kicked")) return End::kKicked;
  if (Begins(why, "banned")) return End::kBanned;
  if (Begins(why, "not reading")) {
    // The soft limit is over a size for a time; the hard one at once.
    return why.find(" ms") != std::string_view::npos ? End::kSoftOutputLimit
                                                     : End::kHardOutputLimit;
  }
  if (Begins(why, "line not finished")) return End::kLineTimeout;
  if (Begins(why, "TLS handshake not finished")) return End::kHandshakeTimeout;
  if (Begins(why, "TLS handshake failed: not a TLS client")) {
    return End::kPlainOnTlsPort;
  }
  if (Begins(why, "TLS handshake failed")) return End::kHandshakeFailed;
  if (Begins(why, "TLS on a plain port")) return End::kTlsOnPlainPort;
  // Closed in order or reset: either way the peer went.
  if (why.find("by peer") != std::string_view::npos) {
    return End::kClosedByPeer;
  }
  return End::kSocketError;
}
