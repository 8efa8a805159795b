#include "base/status.h"

#include <string.h>

std::string ErrnoText(int errnum) {
  // strerrordesc_np is thread-safe and ignores the locale, so the text
  // is the same on both flows and in every environment.
  const char* desc = strerrordesc_np(errnum);
  std::string text = desc ? desc : "errno " + std::to_string(errnum);
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] += 'a' - 'A';
  return text;
}

std::string SyscallErrorText(const char* syscall, int errnum) {
  return std::string(syscall) + ": " + ErrnoText(errnum);
}
