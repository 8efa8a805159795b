/*
 * Runs a table of reason texts through EndCause and checks the End each one maps to. The output
 * limit rows take their wording from OutputLimit itself, so a change there that breaks the soft or
 * hard match shows up here.
 */
#include "server/metrics/end_cause.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "server/rules/output_limit.h"

namespace {

TEST(EndCause, TheLoopsReasonsCounted) {
  // The output limits' own words, as the loop logs them.
  OutputLimit limit(OutputLimit::Limits{});
  struct Case {
    std::string why;
    Metrics::End cause;
  };
  using End = Metrics::End;
  // Some rows pin the order of the tests in EndCause: "TLS handshake failed: closed by peer" must
  // match its prefix before the search for "by peer" is reached. "connection timed out" and
  // "broken pipe" match nothing and fall through to kSocketError.
  const std::vector<Case> cases = {
      {"closed by peer", End::kClosedByPeer},
      {"connection closed by peer", End::kClosedByPeer},
      {"closed by peer; output not taken in time", End::kClosedByPeer},
      {"connection reset by peer", End::kClosedByPeer},
      {"connection timed out", End::kSocketError},
      {"broken pipe", End::kSocketError},
      {"not reading: " + limit.Describe(OutputLimit::kSoft),
       End::kSoftOutputLimit},
      {"not reading: " + limit.Describe(OutputLimit::kHard),
       End::kHardOutputLimit},
      {"line not finished in time", End::kLineTimeout},
      {"TLS handshake not finished in time", End::kHandshakeTimeout},
      {"TLS handshake failed: not a TLS client", End::kPlainOnTlsPort},
      {"TLS handshake failed: not a TLS client: nothing sent",
       End::kPlainOnTlsPort},
      {"TLS handshake failed: closed by peer", End::kHandshakeFailed},
      {"TLS on a plain port: a TLS handshake record came first",
       End::kTlsOnPlainPort},
      {"kicked by an operator: spam", End::kKicked},
      {"kicked by an operator", End::kKicked},
      {"banned: flooding", End::kBanned},
      {"banned", End::kBanned},
  };
  for (const Case& c : cases) {
    // Labels rather than enum values are compared, so a failure prints words.
    EXPECT_EQ(Metrics::LabelOf(EndCause(c.why)), Metrics::LabelOf(c.cause))
        << c.why;
  }
}

}  // namespace
