#ifndef CHAT_TESTSUPPORT_PROC_STATUS_H_
#define CHAT_TESTSUPPORT_PROC_STATUS_H_

#include <sys/resource.h>
#include <sys/types.h>

#include <string_view>

/// A size field of /proc/PID/status, such as "VmHWM" (the peak resident
/// set), in KiB; -1 when it cannot be read.
long ProcStatusKiB(pid_t pid, std::string_view field);

/// The descriptor limit that leaves process `pid` exactly `free`
/// descriptors to open beyond those it holds now, for prlimit.
rlim_t DescriptorLimitLeaving(pid_t pid, int free);

#endif  // CHAT_TESTSUPPORT_PROC_STATUS_H_
