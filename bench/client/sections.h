#ifndef CHAT_BENCH_CLIENT_SECTIONS_H_
#define CHAT_BENCH_CLIENT_SECTIONS_H_

#include <cstdint>
#include <string>

#include "base/status.h"
#include "bench/client/runs.h"

/// The benchmark's sections: each runs its programs interleaved,
/// repetition after repetition, and prints a table of medians.

struct BenchConfig {
  std::string client;         ///< the chat-client binary
  std::string baseline;       ///< another chat-client to compare with, if any
  int64_t stream_mib = 1024;  ///< size of the pushed stream
  int64_t reps = 7;           ///< repetitions of stream and words runs
  int64_t start_reps = 21;    ///< repetitions of start-up runs
  int64_t idle_seconds = 3;   ///< how long idle runs watch
  int64_t words = 20000;      ///< words in the public chat script
  bool have_nc = false;       ///< netcat-openbsd is installed
  bool have_socat = false;    ///< socat is installed
  bool have_ncat = false;     ///< ncat is installed
};

/// The figures the targets are checked against; negative when not
/// measured.
struct Findings {
  double cpu_vs_cat[2] = {-1, -1};  ///< client CPU/GiB over cat's, per sink
  double cpu_vs_nc[2] = {-1, -1};
  double speed_vs_nc[2] = {-1, -1};  ///< client throughput over nc's
  double speed_vs_socat[2] = {-1, -1};
  double rss_vs_nc[2] = {-1, -1};  ///< peak RSS over nc's, stream runs
  double idle_rss_vs_nc = -1;
  double accept_vs_nc = -1;  ///< start-up to accept over nc's
  int64_t idle_ticks = -1;
  double tls_cpu_vs_plain = -1;   ///< the client's CPU/GiB, TLS over plain
  double tls_speed_vs_ncat = -1;  ///< throughput over ncat --ssl's
  double tls_speed_vs_socat = -1;
  double tls_cpu_vs_ncat = -1;
  double tls_cpu_vs_socat = -1;
};

/// Receiver throughput, standard output into `sink`, against cat, nc
/// and socat.
Status StreamSection(const BenchConfig& config, Sink sink,
                     LoopbackServer& server, Findings* findings);

/// Receiver throughput over TLS, standard output into a pipe, against
/// ncat --ssl, socat openssl: and the client's own plain-text run.
Status TlsStreamSection(const BenchConfig& config, LoopbackServer& server,
                        Findings* findings);

/// Start-up: exec to accept(), and to the menu.
Status StartSection(const BenchConfig& config, LoopbackServer& server,
                    Findings* findings);

/// CPU and memory while idle at the menu.
Status IdleSection(const BenchConfig& config, LoopbackServer& server,
                   Findings* findings);

/// Scripted words through public chat.
Status WordsSection(const BenchConfig& config, LoopbackServer& server);

/// Each target: met or missed, with its figure.
void PrintTargets(const Findings& findings);

#endif  // CHAT_BENCH_CLIENT_SECTIONS_H_
