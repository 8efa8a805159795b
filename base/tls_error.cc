/*
 * Copies the oldest error's reason, or its number when OpenSSL has no text, before clearing the
 * queue.
 */
#include "base/tls_error.h"

std::string TakeTlsError(const TlsErrorQueue& queue,
                         const std::string& fallback) {
  unsigned long error = queue.get_error();
  std::string text = fallback;
  if (error != 0) {
    const char* reason = queue.reason_error_string(error);
    text = reason != nullptr ? reason
                             : "error " + std::to_string(ERR_GET_REASON(error));
  }
  queue.clear_error();
  return text;
}
