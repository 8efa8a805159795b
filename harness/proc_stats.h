#ifndef CHAT_HARNESS_PROC_STATS_H_
#define CHAT_HARNESS_PROC_STATS_H_

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "base/status.h"

/// What /proc tells about a running process, for the benchmarks.

/// utime + stime, in clock ticks, of all threads, from the text of
/// /proc/PID/stat.
Status ParseCpuTicks(std::string_view stat_text, int64_t* ticks);

/// The value of field `name` ("VmHWM") in the text of /proc/PID/status or
/// /proc/PID/io: the first number after "name:".
Status ParseField(std::string_view text, std::string_view name, int64_t* value);

/// The whole of a small /proc file.
Status ReadProcFile(const std::string& path, std::string* text);

/// utime + stime of process `pid`, in clock ticks.
Status CpuTicks(pid_t pid, int64_t* ticks);

/// A field of /proc/PID/status, e.g. "VmHWM" in KiB.
Status StatusField(pid_t pid, std::string_view name, int64_t* value);

/// Bytes the process has handed to write() and the like so far, all
/// threads ("wchar" of /proc/PID/io).
Status BytesWritten(pid_t pid, int64_t* bytes);

/// Context switches, voluntary or not, summed over the live threads.
Status ContextSwitches(pid_t pid, int64_t* count);

#endif  // CHAT_HARNESS_PROC_STATS_H_
