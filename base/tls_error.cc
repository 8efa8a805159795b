/*
 * Takes the oldest OpenSSL error as text and leaves the queue empty.
 */
#include "base/tls_error.h"

#include <openssl/err.h>

std::string TakeTlsError(const std::string& fallback) {
  unsigned long error = ERR_get_error();
  std::string text = fallback;
  if (error != 0) {
    const char* reason = ERR_reason_error_string(error);
    text = reason != nullptr ? reason
                             : "error " + std::to_string(ERR_GET_REASON(error));
  }
  // ERR_get_error removed only one entry; this drops the rest.
  ERR_clear_error();
  return text;
}
