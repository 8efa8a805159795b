#ifndef CHAT_TESTSUPPORT_DEADLINE_H_
#define CHAT_TESTSUPPORT_DEADLINE_H_

#include <chrono>

/// How long a test waits for anything before it gives up. Generous: a
/// passing test never waits it out, and sanitizer builds on a busy
/// machine are slow.
inline constexpr std::chrono::milliseconds kDeadline{30000};

/// How many times slower the programs under test run in this build:
/// bounds that catch a stall are multiplied by it.
#ifdef CHAT_SANITIZED
inline constexpr int kSlowdown = 4;
#else
inline constexpr int kSlowdown = 1;
#endif

#endif  // CHAT_TESTSUPPORT_DEADLINE_H_
