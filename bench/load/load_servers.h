#ifndef CHAT_BENCH_LOAD_LOAD_SERVERS_H_
#define CHAT_BENCH_LOAD_LOAD_SERVERS_H_

#include <cstdint>
#include <string>
#include <vector>

#include "base/status.h"
#include "bench/common/io.h"
#include "harness/child.h"

/// The programs the load harness measures, each on a loopback port, and
/// the Redis that cluster nodes share. Every one is a Child: killed and
/// reaped, at the latest, when its object goes.

/// A started server and the port it listens on.
struct ServerUnderLoad {
  Child child;
  uint16_t port = 0;
};

/// Starts chat-server at `binary` on a port of its choosing, with `extra`
/// options, and waits for its "listening on" line. Its log (a line per
/// connection) goes to the descriptor `log`.
Status StartChatServer(const std::string& binary,
                       const std::vector<std::string>& extra, int log,
                       ServerUnderLoad* server);

/// Starts `ncat --chat` on a free port, taking up to `max_conns`
/// connections, and waits until it listens. With `cert` and `key`, it
/// speaks TLS (--ssl) with them.
Status StartNcat(int max_conns, int log, ServerUnderLoad* server,
                 const std::string& cert = "", const std::string& key = "");

/// Starts chat-floor at `binary` on a free port and waits until it
/// listens.
Status StartFloor(const std::string& binary, int log, ServerUnderLoad* server);

/// Starts redis-server on a free port with persistence off, working in
/// `dir`, and waits until it listens.
Status StartRedis(const std::string& dir, int log, ServerUnderLoad* server);

#endif  // CHAT_BENCH_LOAD_LOAD_SERVERS_H_
