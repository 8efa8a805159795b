#ifndef CHAT_BASE_TLS_ERROR_H_
#define CHAT_BASE_TLS_ERROR_H_

#include <openssl/err.h>

#include <string>

/// OpenSSL's error queue as a program reaches it: through the library it
/// is linked with (the server), or through one loaded at run time (the
/// client, client/openssl_api.h).
struct TlsErrorQueue {
  unsigned long (*get_error)();
  const char* (*reason_error_string)(unsigned long);
  void (*clear_error)();
};

/// The reason of the oldest OpenSSL error queued on this thread, as
/// OpenSSL words it ("wrong version number"); `fallback` when none is
/// queued. Empties the thread's queue, so that the next call sees only
/// what fails after this one.
std::string TakeTlsError(const TlsErrorQueue& queue,
                         const std::string& fallback = "unknown error");

/// The same in a program linked with OpenSSL. Inline, so that only the
/// programs that call it need the library at link time.
inline std::string TakeTlsError(const std::string& fallback = "unknown error") {
  static constexpr TlsErrorQueue linked = {
      ::ERR_get_error, ::ERR_reason_error_string, ::ERR_clear_error};
  return TakeTlsError(linked, fallback);
}

#endif  // CHAT_BASE_TLS_ERROR_H_
