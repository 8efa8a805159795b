#ifndef CHAT_SERVER_CONTROL_DURATION_H_
#define CHAT_SERVER_CONTROL_DURATION_H_

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

/// How long a ban or a mute lasts, as an operator writes it: a whole
/// number and one unit, `s`, `m`, `h` or `d` ("30m", "12h", "7d"). Pure.

/// The length `text` names, or nothing when it is not a duration: no
/// digits, another unit, zero, or more than ten years.
std::optional<std::chrono::seconds> ParseDuration(std::string_view text);

/// The shortest form ParseDuration reads back: "7d", "90m", "45s".
std::string DurationText(std::chrono::seconds length);

#endif  // CHAT_SERVER_CONTROL_DURATION_H_
