// A TLS client's first record gathered piece by piece, before OpenSSL
// is given it.

#include "server/rules/first_record.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace {

const char* Name(FirstRecord::State state) {
  switch (state) {
    case FirstRecord::kPartial:
      return "partial";
    case FirstRecord::kWhole:
      return "whole";
    case FirstRecord::kNotTls:
      return "not tls";
    case FirstRecord::kTooLong:
      return "too long";
  }
  return "?";
}

// Content type 22 and version 3.1, then the body's length with the high byte first: 300 is 0x012c
// and ends the header with 01 2c.
std::string Header(size_t body) {
  return std::string("\x16\x03\x01", 3) + static_cast<char>(body >> 8) +
         static_cast<char>(body & 0xff);
}

TEST(FirstRecord, Table) {
  using std::string;
  struct Case {
    string what;
    std::vector<string> pieces;  // each read as it came, cut to Wanted()
    string expected;
    size_t kept;    // bytes taken in all
    size_t wanted;  // what it asks for after the last piece
  };
  const string hello = Header(300) + string(300, 'h');
  const string largest = Header(1 << 14) + string(1 << 14, 'h');
  // The bytes that led to a refusal still count as kept: "hello\n" is cut to the 5 asked for and
  // leaves 5, while "1" is refused by itself and leaves 1. After a refusal or a whole record
  // nothing more is wanted, hence the 0 in those rows.
  const std::vector<Case> cases = {
      {"nothing yet", {}, "partial", 0, 5},
      {"a whole record in one read", {hello}, "whole", 305, 0},
      {"the header alone", {Header(300)}, "partial", 5, 300},
      {"the header split", {"\x16\x03", string("\x01\x01\x2c", 3)},
       "partial", 5, 300},
      {"split in the body", {hello.substr(0, 105), hello.substr(105)},
       "whole", 305, 0},
      {"a byte at a time, then the rest",
       {"\x16", "\x03", "\x01", "\x01", "\x2c", hello.substr(5)},
       "whole", 305, 0},
      {"the next record left on the socket", {hello + Header(10)}, "whole",
       305, 0},
      {"the largest a hello may be", {largest}, "whole", largest.size(), 0},
      {"one byte over", {Header((1 << 14) + 1)}, "too long", 5, 0},
      {"the most a record header may say", {Header((1 << 14) + 2048)},
       "too long", 5, 0},
      {"an empty record", {Header(0)}, "not tls", 5, 0},
      {"a chat line", {"hello\n"}, "not tls", 5, 0},
      {"a plain client's first byte", {"1"}, "not tls", 1, 0},
      {"an HTTP request", {"GET / HTTP/1.1\r\n"}, "not tls", 5, 0},
      {"SSLv2-style hello", {string("\x80\x2e\x01\x03\x01", 5)}, "not tls",
       5, 0},
      {"an alert first", {string("\x15\x03\x01\x00\x02", 5)}, "not tls", 5,
       0},
      {"bytes after a refusal are not taken", {"x", "more"}, "not tls", 1, 0},
  };
  for (const Case& c : cases) {
    FirstRecord record;
    // Read before the loop so that the row without pieces has a state to check.
    FirstRecord::State state = record.state();
    for (const string& piece : c.pieces) {
      // As the server reads: never more than asked at once.
      for (size_t at = 0; at < piece.size();) {
        size_t n = record.Wanted();
        // Ends the piece early when the record is whole or refused. With a 10-byte record's header
        // behind the hello, the rounds take 5 and 300 bytes, and the third stops here with 5 bytes
        // left over.
        if (n == 0) break;
        state = record.Take(std::string_view(piece).substr(at, n));
        // May step past the end of a short piece, which just ends the loop: for a piece of 2 bytes
        // n is 5, and substr() has passed on only the 2.
        at += n;
      }
    }
    EXPECT_EQ(Name(state), c.expected) << c.what;
    EXPECT_EQ(record.bytes().size(), c.kept) << c.what;
    EXPECT_EQ(record.Wanted(), c.wanted) << c.what;
  }
}

// A header that promises the largest record costs what has come of it.
TEST(FirstRecord, GrowsWithWhatComes) {
  FirstRecord record;
  // Completes the header, so the record's size is known to be 16389 from here on and reserving all
  // of it at once would be possible.
  record.Take(Header(1 << 14));
  // Single bytes are the hardest case for growth: 5 of header and 95 of body make 100.
  for (int i = 0; i < 95; ++i) record.Take("h");
  EXPECT_EQ(record.state(), FirstRecord::kPartial);
  EXPECT_EQ(record.bytes().size(), 100u);
  // Capacity at most doubles when it runs out, so 100 bytes ask for less than 200; the rest is
  // room for the library's rounding. Reserving the promised size would give over 16000 and fail.
  EXPECT_LE(record.bytes().capacity(), 256u);
  record.Release();
  // Compared with a fresh string's capacity, not with 0, because a string may have room inside
  // itself without allocating.
  EXPECT_EQ(record.bytes().capacity(), std::string().capacity());
}

}  // namespace
