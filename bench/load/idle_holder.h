#ifndef CHAT_BENCH_LOAD_IDLE_HOLDER_H_
#define CHAT_BENCH_LOAD_IDLE_HOLDER_H_

#include <cstdint>

#include "base/status.h"

/// chat-load run as a helper (-hold): a process of its own, with a
/// descriptor limit of its own, that opens idle connections to one node,
/// each from an address of its own, and holds them. The scale case starts
/// as many as the count needs and ends them all at once for a mass leave.

/// Connects `count` idle clients to 127.0.0.1:`port`, the ith from
/// LoadRun::SourceAddress(`first_source` + i), with TLS if `tls`, at
/// most `in_flight` under way at once. Once
/// the server has greeted them all it writes "admitted SECONDS\n" to
/// `out`, then reads and drops what they are sent until `wake` turns
/// readable. The caller then exits, so that the kernel closes every
/// connection at once.
Status HoldIdle(uint16_t port, int64_t count, int64_t first_source, bool tls,
                int in_flight, int out, int wake);

#endif  // CHAT_BENCH_LOAD_IDLE_HOLDER_H_
