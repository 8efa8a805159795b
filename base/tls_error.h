#ifndef CHAT_BASE_TLS_ERROR_H_
#define CHAT_BASE_TLS_ERROR_H_

#include <string>

/// The reason of the oldest OpenSSL error queued on this thread, as
/// OpenSSL words it ("wrong version number"); `fallback` when none is
/// queued. Empties the thread's queue, so that the next call sees only
/// what fails after this one.
std::string TakeTlsError(const std::string& fallback = "unknown error");

#endif  // CHAT_BASE_TLS_ERROR_H_
