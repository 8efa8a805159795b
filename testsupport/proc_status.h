#ifndef CHAT_TESTSUPPORT_PROC_STATUS_H_
#define CHAT_TESTSUPPORT_PROC_STATUS_H_

#include <sys/types.h>

#include <string_view>

/// A size field of /proc/PID/status, such as "VmHWM" (the peak resident
/// set), in KiB; -1 when it cannot be read.
long ProcStatusKiB(pid_t pid, std::string_view field);

#endif  // CHAT_TESTSUPPORT_PROC_STATUS_H_
