#ifndef CHAT_FUZZ_CHECK_H_
#define CHAT_FUZZ_CHECK_H_

#include <cstdio>
#include <cstdlib>
#include <string>

/// Ends the run as a crash, with `what` on standard error, unless `ok`:
/// libFuzzer then keeps the input that broke the rule.
inline void Check(bool ok, const std::string& what) {
  if (ok) return;
  std::fprintf(stderr, "fuzz check failed: %s\n", what.c_str());
  std::abort();
}

#endif  // CHAT_FUZZ_CHECK_H_
