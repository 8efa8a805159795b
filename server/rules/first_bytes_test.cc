// A connection's first bytes: a TLS handshake, or not.

#include "server/rules/first_bytes.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace {

// Gives each kind the word the table uses, so a failed check prints "tls" or "too few" rather than
// a bare number.
const char* Name(FirstBytes kind) {
  switch (kind) {
    case FirstBytes::kTooFew:
      return "too few";
    case FirstBytes::kTlsRecord:
      return "tls";
    case FirstBytes::kNotTls:
      return "not tls";
  }
  // Reached only by a value outside the three enumerators, since each case above returns.
  return "?";
}

TEST(FirstBytes, Table) {
  using std::string;
  struct Case {
    string what, bytes, expected;
  };
  // Inputs with a zero byte in them are built with an explicit length, because a plain literal
  // would end at that byte: the TLS 1.0 header would arrive as 3 bytes and be judged "too few".
  // The length's limit is tested on both sides: 0x4800 is 18432, which is 2^14 + 2048 and still
  // passes, and 0x4801 is refused.
  const std::vector<Case> cases = {
      {"nothing yet", "", "too few"},
      {"a TLS 1.2/1.3 ClientHello", string("\x16\x03\x01\x02\x00\x01", 6),
       "tls"},
      {"a TLS 1.0 record header", string("\x16\x03\x01\x00\xc8", 5), "tls"},
      {"SSL 3.0", string("\x16\x03\x00\x00\x30", 5), "tls"},
      {"version 3.4", string("\x16\x03\x04\x00\x30", 5), "tls"},
      {"the largest record", string("\x16\x03\x03\x48\x00", 5), "tls"},
      {"one past it", string("\x16\x03\x03\x48\x01", 5), "not tls"},
      {"an empty record", string("\x16\x03\x01\x00\x00", 5), "not tls"},
      {"version 3.5", string("\x16\x03\x05\x00\x30", 5), "not tls"},
      {"version 2", string("\x16\x02\x00\x00\x30", 5), "not tls"},
      {"an alert, not a handshake", string("\x15\x03\x01\x00\x02", 5),
       "not tls"},
      {"a header cut after one byte", "\x16", "too few"},
      {"cut after the version", "\x16\x03\x01", "too few"},
      {"cut in the length", string("\x16\x03\x01\x02", 4), "too few"},
      {"wrong from the second byte", "\x16\x41", "not tls"},
      {"a chat line", "hello\n", "not tls"},
      {"a menu choice", "1", "not tls"},
      {"a line feed", "\n", "not tls"},
      {"an HTTP request", "GET / HTTP/1.1\r\n", "not tls"},
      {"SSLv2-style hello", string("\x80\x2e\x01\x03\x01", 5), "not tls"},
  };
  for (const Case& c : cases) {
    // The expected side is a std::string, so this compares text, not the pointers that Name()
    // returns.
    EXPECT_EQ(Name(KindOfFirstBytes(c.bytes)), c.expected) << c.what;
  }
}

}  // namespace
