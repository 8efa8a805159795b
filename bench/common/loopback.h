#ifndef CHAT_BENCH_COMMON_LOOPBACK_H_
#define CHAT_BENCH_COMMON_LOOPBACK_H_

#include <cstdint>
#include <string>

#include "base/status.h"
#include "base/unique_fd.h"
#include "bench/common/io.h"

/// The server side of the benchmarks, on 127.0.0.1 only.

/// A listening socket on 127.0.0.1 at a port the system picks.
Status ListenLoopback(UniqueFd* listener, uint16_t* port);

/// Takes the next connection; fails at `deadline`.
Status AcceptBefore(int listener, Clock::time_point deadline, UniqueFd* conn);

/// A memory file of text lines for Push, made before the clock runs.
Status MakePushSource(UniqueFd* source);

/// Sends `bytes` from `source` on `sock` (the source over and over) as
/// fast as the system allows: sendfile, so the sender copies nothing
/// itself. Leaves the connection open, so that a receiver which ends with
/// the stream is still there to be measured. Fails if the peer takes
/// nothing for 30 seconds.
Status Push(int sock, int source, int64_t bytes);

/// Receives until `*got` holds `lines` line feeds; fails at `deadline`.
Status ReceiveLines(int sock, int64_t lines, Clock::time_point deadline,
                    std::string* got);

class TlsPushServer;

/// The harness's end of every run.
struct LoopbackServer {
  UniqueFd listener;
  uint16_t port = 0;
  UniqueFd source;                     ///< what Push sends
  const TlsPushServer* tls = nullptr;  ///< for contenders over TLS

  /// Listens on 127.0.0.1 and prepares the data to push.
  static Status Open(LoopbackServer* server);
};

#endif  // CHAT_BENCH_COMMON_LOOPBACK_H_
