#ifndef CHAT_TESTSUPPORT_MUST_H_
#define CHAT_TESTSUPPORT_MUST_H_

#include <cstdio>
#include <cstdlib>

#include "base/status.h"

/// Ends the test program, saying `what` failed and why, unless `status`
/// is ok: for the set-up of the support classes (a listener, a child),
/// without which no test can run.
inline void Must(const Status& status, const char* what) {
  if (status.ok()) return;
  std::fprintf(stderr, "%s: %s\n", what, status.message().c_str());
  std::abort();
}

#endif  // CHAT_TESTSUPPORT_MUST_H_
