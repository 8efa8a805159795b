#ifndef CHAT_BENCH_LOAD_FAULT_CLIENTS_H_
#define CHAT_BENCH_LOAD_FAULT_CLIENTS_H_

#include <atomic>
#include <cstdint>
#include <string>

#include "base/status.h"
#include "base/unique_fd.h"
#include "bench/common/io.h"

/// The clients of the attack-fault cases that the load run does not
/// drive: each runs on a thread of its own until `stop` is set or its
/// deadline passes, whichever comes first, so that it never holds up
/// the bystanders' loop it is measured against.

/// A blocking socket from loopback address `source` (host order) to
/// 127.0.0.1:`port`, connected; `rcvbuf` bytes of receive buffer when
/// not 0 (set before connecting, so that the window stays that small).
Status ConnectFrom(uint32_t source, uint16_t port, int rcvbuf, UniqueFd* fd);

/// "IP:port" of the local end of `fd`: the name the server gives it.
std::string LocalName(int fd);

/// Connects from `source` and closes at once, as fast as the server
/// takes it; `*connects` counts the connections made.
void Churn(uint32_t source, uint16_t port, const std::atomic<bool>& stop,
           Clock::time_point deadline, int64_t* connects);

/// What the connections sending long lines did.
struct BigLines {
  int64_t written = 0;  ///< bytes the server took from them
  int64_t failed = 0;   ///< connections that failed or were cut
  std::string error;    ///< the first failure, if any
};

/// `conns` connections from `source`, each writing lines of `line_bytes`
/// (line feed included) as fast as the server takes them, and reading
/// (dropping) what they are sent.
void SendBigLines(uint32_t source, uint16_t port, int conns, int64_t line_bytes,
                  const std::atomic<bool>& stop, Clock::time_point deadline,
                  BigLines* out);

/// What a reader paced at a fixed rate saw.
struct PacedReader {
  int64_t bytes = 0;   ///< read in all
  double seconds = 0;  ///< from the first read to the end or the cut
  bool cut = false;    ///< the server closed the connection
  std::string last;    ///< the last bytes read before the end
  std::string error;
};

/// One connection from `source` reading at most `per_second` bytes a
/// second, in small reads every few milliseconds.
void ReadPaced(uint32_t source, uint16_t port, int64_t per_second,
               const std::atomic<bool>& stop, Clock::time_point deadline,
               PacedReader* out);

#endif  // CHAT_BENCH_LOAD_FAULT_CLIENTS_H_
