#ifndef CHAT_HARNESS_PROC_STATS_H_
#define CHAT_HARNESS_PROC_STATS_H_

#include <sys/resource.h>
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/status.h"

/// What /proc tells about a running process and the sockets listening,
/// for the tests and the benchmarks. Parsers of the text are apart from
/// the reading, so that they are tested on tables.

/// utime + stime, in clock ticks, of all threads, from the text of
/// /proc/PID/stat.
Status ParseCpuTicks(std::string_view stat_text, int64_t* ticks);

/// The value of field `name` ("VmHWM") in the text of /proc/PID/status or
/// /proc/PID/io: the first number after "name:".
Status ParseField(std::string_view text, std::string_view name, int64_t* value);

/// The state letter (R running, S sleeping, T stopped...) from the text
/// of /proc/PID/stat.
Status ParseState(std::string_view stat_text, char* state);

/// A TCP socket in the listening state, as a /proc/net/tcp table shows it.
struct TcpListener {
  std::string address;  ///< local address, as the table writes it in hex
  uint16_t port = 0;
  std::string inode;  ///< the socket's, as in "socket:[INODE]"
};

/// The listening sockets in the text of /proc/net/tcp or /proc/net/tcp6.
std::vector<TcpListener> ParseTcpListeners(std::string_view table);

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

/// The state letter of process `pid`.
Status ProcessState(pid_t pid, char* state);

/// Every TCP socket listening on this machine, IPv4 and IPv6.
Status TcpListeners(std::vector<TcpListener>* listeners);

/// The inodes of the sockets process `pid` has open.
std::vector<std::string> SocketInodes(pid_t pid);

/// A size field of /proc/PID/status, such as "VmHWM" (the peak resident
/// set), in KiB; -1 when it cannot be read.
long ProcStatusKiB(pid_t pid, std::string_view field);

/// The descriptor limit that leaves process `pid` exactly `free`
/// descriptors to open beyond those it holds now, for prlimit.
rlim_t DescriptorLimitLeaving(pid_t pid, int free);

#endif  // CHAT_HARNESS_PROC_STATS_H_
