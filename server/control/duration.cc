/*
 * Converts between an operator's written lengths and seconds. Parsing and printing both walk one
 * unit table, so a row added there serves both.
 */
#include "server/control/duration.h"

#include <cstdint>

namespace {

// Longer than anybody means by a number: past this, "until lifted" says it.
constexpr int64_t kMaxSeconds = int64_t{10} * 366 * 86400;

struct Unit {
  char letter;
  int64_t seconds;
};
// Largest first, for DurationText.
constexpr Unit kUnits[] = {{'d', 86400}, {'h', 3600}, {'m', 60}, {'s', 1}};

}  // namespace

std::optional<std::chrono::seconds> ParseDuration(std::string_view text) {
  if (text.size() < 2) return std::nullopt;
  int64_t per = 0;
  for (const Unit& unit : kUnits) {
    if (text.back() == unit.letter) per = unit.seconds;
  }
  if (per == 0) return std::nullopt;
  int64_t count = 0;
  for (char c : text.substr(0, text.size() - 1)) {
    if (c < '0' || c > '9') return std::nullopt;
    count = count * 10 + (c - '0');
    // Checking after every digit keeps count small enough that the next multiplication cannot
    // overflow. 3660d gives 316224000, exactly the limit, and passes.
    if (count * per > kMaxSeconds) return std::nullopt;
  }
  if (count == 0) return std::nullopt;
  return std::chrono::seconds(count * per);
}

std::string DurationText(std::chrono::seconds length) {
  int64_t s = length.count();
  for (const Unit& unit : kUnits) {
    // The largest unit that leaves no remainder wins: 5400 fails for d and h, then divides by 60
    // into 90m.
    if (s % unit.seconds == 0) {
      return std::to_string(s / unit.seconds) + unit.letter;
    }
  }
  return std::to_string(s) + "s";
}
