/*
 * Runs ParseIntegerLiteral over tables of inputs grouped by decimals, prefixes, underscores,
 * syntax errors and range. The tests hand their tables to one helper, which parses each row into a
 * variable that holds a marker and then compares both the returned error and what the variable
 * holds. A failing row therefore means a wrong verdict, a wrong value, or a write on a path that
 * must leave the output alone.
 */
#include "base/integer_literal.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string_view>
#include <vector>

#include "base/quote.h"

namespace {

// Differs from every value the kNone rows expect, so a success that stores nothing fails just as a
// failure that stores something does.
constexpr int64_t kUntouched = 4242;

struct Row {
  std::string_view text;
  LiteralError error;
  int64_t value;  // for kNone
};

void ExpectRows(const std::vector<Row>& rows) {
  for (const Row& row : rows) {
    SCOPED_TRACE("input " + Quote(row.text));
    int64_t value = kUntouched;
    EXPECT_EQ(ParseIntegerLiteral(row.text, &value), row.error);
    // The result is written only on success.
    EXPECT_EQ(value, row.error == LiteralError::kNone ? row.value : kUntouched);
  }
}

TEST(IntegerLiteral, Decimal) {
  ExpectRows({
      {"5", LiteralError::kNone, 5},
      {"+5", LiteralError::kNone, 5},
      {"-7", LiteralError::kNone, -7},
      {"-0", LiteralError::kNone, 0},
      {"8888", LiteralError::kNone, 8888},
      {"1_000", LiteralError::kNone, 1000},
      {"1_2_3", LiteralError::kNone, 123},
  });
}

// The sign comes off before the prefix is looked at, so "-0x10" is -(1 * 16). A leading 0 without
// a letter selects base 8: "017" is 1 * 8 + 7 = 15.
TEST(IntegerLiteral, Prefixes) {
  ExpectRows({
      {"0x1F", LiteralError::kNone, 31},
      {"0X1f", LiteralError::kNone, 31},
      {"0xff", LiteralError::kNone, 255},
      {"-0x10", LiteralError::kNone, -16},
      {"0b101", LiteralError::kNone, 5},
      {"0B1", LiteralError::kNone, 1},
      {"0o17", LiteralError::kNone, 15},
      {"0O17", LiteralError::kNone, 15},
      {"017", LiteralError::kNone, 15},
      {"010", LiteralError::kNone, 8},
      {"+010", LiteralError::kNone, 8},
      {"0", LiteralError::kNone, 0},
      {"00", LiteralError::kNone, 0},
      {"0o0", LiteralError::kNone, 0},
  });
}

// "0_17" passes because the bare leading 0 counts as a digit, while "-_1" fails because a sign
// still leaves the parser at the start of the number.
TEST(IntegerLiteral, Underscores) {
  ExpectRows({
      {"0x_1f", LiteralError::kNone, 31},
      {"0b_1_0", LiteralError::kNone, 2},
      {"0_17", LiteralError::kNone, 15},
      {"_1", LiteralError::kSyntax, 0},
      {"1_", LiteralError::kSyntax, 0},
      {"1__0", LiteralError::kSyntax, 0},
      {"0x_", LiteralError::kSyntax, 0},
      {"0x__1", LiteralError::kSyntax, 0},
      {"0_", LiteralError::kSyntax, 0},
      {"-_1", LiteralError::kSyntax, 0},
      {"_", LiteralError::kSyntax, 0},
  });
}

// "0x" alone is too short to count as a prefix, so its 'x' is read as an octal digit and refused.
// The row with a NUL gives its length, since a plain literal would end there.
TEST(IntegerLiteral, SyntaxErrors) {
  ExpectRows({
      {"", LiteralError::kSyntax, 0},
      {"+", LiteralError::kSyntax, 0},
      {"-", LiteralError::kSyntax, 0},
      {"+-1", LiteralError::kSyntax, 0},
      {"--1", LiteralError::kSyntax, 0},
      {"1a", LiteralError::kSyntax, 0},
      {" 1", LiteralError::kSyntax, 0},
      {"1 ", LiteralError::kSyntax, 0},
      {"0x", LiteralError::kSyntax, 0},
      {"0b", LiteralError::kSyntax, 0},
      {"0o", LiteralError::kSyntax, 0},
      {"0xg", LiteralError::kSyntax, 0},
      {"0b2", LiteralError::kSyntax, 0},
      {"0o8", LiteralError::kSyntax, 0},
      {"08", LiteralError::kSyntax, 0},
      {"08888", LiteralError::kSyntax, 0},
      {"1.5", LiteralError::kSyntax, 0},
      {"0x1p3", LiteralError::kSyntax, 0},
      {std::string_view("1\0", 2), LiteralError::kSyntax, 0},
      {"\xef\xbc\x91", LiteralError::kSyntax, 0},  // a fullwidth "1"
  });
}

// The negative side reaches one further: 9223372036854775808 needs its minus sign.
// 18446744073709551616 is 2^64, the first magnitude the unsigned accumulator cannot hold, so it
// tests the overflow flag, not the final comparison.
TEST(IntegerLiteral, Range) {
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  ExpectRows({
      {"9223372036854775807", LiteralError::kNone, kMax},
      {"9223372036854775808", LiteralError::kRange, 0},
      {"-9223372036854775808", LiteralError::kNone, kMin},
      {"-9223372036854775809", LiteralError::kRange, 0},
      {"0x7fffffffffffffff", LiteralError::kNone, kMax},
      {"0x8000000000000000", LiteralError::kRange, 0},
      {"-0x8000000000000000", LiteralError::kNone, kMin},
      {"0xffffffffffffffff", LiteralError::kRange, 0},
      {"18446744073709551616", LiteralError::kRange, 0},
      {"-18446744073709551616", LiteralError::kRange, 0},
      {"99999999999999999999999999999999", LiteralError::kRange, 0},
      {"0000000000000000000000000000000000000001", LiteralError::kNone, 1},
  });
}

// The numbers are already too large when the bad ending arrives, so returning at the first
// overflow would give kRange here.
TEST(IntegerLiteral, SyntaxIsJudgedBeforeRange) {
  ExpectRows({
      {"99999999999999999999x", LiteralError::kSyntax, 0},
      {"99999999999999999999_", LiteralError::kSyntax, 0},
      {"0x1ffffffffffffffffffff_g", LiteralError::kSyntax, 0},
  });
}

}  // namespace
