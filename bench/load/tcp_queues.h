#ifndef CHAT_BENCH_LOAD_TCP_QUEUES_H_
#define CHAT_BENCH_LOAD_TCP_QUEUES_H_

#include <cstdint>
#include <string_view>

/// Bytes the kernel holds for the connections to or from `port` in
/// `table`, the text of /proc/net/tcp: for each connected socket, what
/// it has to send and what it has received and not yet been read (the
/// fifth field, "TX:RX" in hex). A listening socket's numbers count
/// connections, not bytes: it is left out.
int64_t QueuedBytes(std::string_view table, uint16_t port);

#endif  // CHAT_BENCH_LOAD_TCP_QUEUES_H_
