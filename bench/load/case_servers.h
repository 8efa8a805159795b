#ifndef CHAT_BENCH_LOAD_CASE_SERVERS_H_
#define CHAT_BENCH_LOAD_CASE_SERVERS_H_

#include <cstdint>
#include <string>
#include <vector>

#include "base/status.h"
#include "bench/load/load_servers.h"
#include "bench/load/load_target.h"
#include "bench/load/load_tls.h"
#include "harness/temp_dir.h"

/// The servers of one case: one or two chat-server nodes (two share a
/// Redis), or ncat --chat; with TLS, one node or ncat --chat --ssl, and
/// the settings of the harness's TLS clients. Stopped and reaped when the
/// object goes.
class CaseServers {
 public:
  /// Starts `target` for `conns` connections, chat-server (or chat-floor)
  /// at `binary` with `options`, every log to `log`.
  Status Start(const std::string& binary, Target target, int conns,
               const std::vector<std::string>& options, int log);

  /// Where the nodes listen, for the connections to be dealt over.
  const std::vector<uint16_t>& ports() const { return ports_; }
  /// The settings the clients speak TLS with; null in plain text.
  SSL_CTX* client_tls() const { return client_tls_.get(); }
  /// CPU clock ticks of every process of the set-up so far.
  int64_t Ticks() const;
  /// Those of its Redis alone; 0 without one.
  int64_t RedisTicks() const;

 private:
  ClientTls client_tls_;
  TempDir dir_;
  ServerUnderLoad redis_;
  std::vector<ServerUnderLoad> nodes_;
  std::vector<const ServerUnderLoad*> processes_;  // for their CPU time
  std::vector<uint16_t> ports_;
};

#endif  // CHAT_BENCH_LOAD_CASE_SERVERS_H_
