#ifndef CHAT_TESTSUPPORT_DEADLINE_H_
#define CHAT_TESTSUPPORT_DEADLINE_H_

#include <chrono>

/// How long a test waits for anything before it gives up. Generous: a
/// passing test never waits it out, and sanitizer builds on a busy
/// machine are slow.
inline constexpr std::chrono::milliseconds kDeadline{30000};

#endif  // CHAT_TESTSUPPORT_DEADLINE_H_
