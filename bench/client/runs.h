#ifndef CHAT_BENCH_CLIENT_RUNS_H_
#define CHAT_BENCH_CLIENT_RUNS_H_

#include <cstdint>
#include <string>
#include <vector>

#include "base/status.h"
#include "base/unique_fd.h"
#include "bench/common/io.h"
#include "bench/common/loopback.h"

/// One measured run of one program against the harness's loopback server.

/// A program that connects to the server and copies what it receives to
/// its standard output.
struct Contender {
  std::string name;
  std::vector<std::string> argv;  ///< "{port}" stands for the port
  std::string prologue;  ///< what it writes of its own before the stream
  bool tls = false;      ///< receives the stream over TLS
};

/// The chat client at `path`, whose prologue is its banner and menu.
Contender ChatClient(const std::string& path);
/// `cat </dev/tcp/127.0.0.1/PORT` in bash.
Contender Cat();
/// `dd bs=32k </dev/tcp/127.0.0.1/PORT` in bash: a raw copy that reads
/// and writes in the client's chunks, one write per read of at most 32 KiB.
Contender ChunkedCopy();
/// `nc 127.0.0.1 PORT`.
Contender Netcat();
/// `socat -u TCP:127.0.0.1:PORT STDOUT`.
Contender Socat();
/// The chat client at `path` over TLS, trusting `cert`.
Contender ChatClientTls(const std::string& path, const std::string& cert);
/// `ncat --ssl 127.0.0.1 PORT`, trusting `cert`.
Contender NcatTls(const std::string& cert);
/// `socat -u OPENSSL:127.0.0.1:PORT,cafile=CERT STDOUT`.
Contender SocatTls(const std::string& cert);

/// Where the contender's standard output goes.
enum class Sink { kPipe, kDevNull };

/// Receiving a pushed stream.
struct StreamRun {
  double seconds = 0;      ///< accept() to the last byte written out
  double cpu_seconds = 0;  ///< the contender's, all threads, whole life
  int64_t switches = 0;    ///< its context switches, whole life
  int64_t peak_rss_kib = 0;
};

/// Pushes `bytes` to `c` while its standard input stays open and idle;
/// a pipe sink is drained and counted by the harness.
Status RunStream(const Contender& c, Sink sink, int64_t bytes,
                 LoopbackServer& server, StreamRun* run);

/// Starting up.
struct StartRun {
  double accept_ms = 0;  ///< exec to accept()
  double menu_ms = 0;    ///< exec to the end of the prologue, if it has one
  double cpu_ms = 0;     ///< start to exit, all threads
};

/// Starts `c`, waits for its connection and its prologue, then ends it.
Status RunStart(const Contender& c, LoopbackServer& server, StartRun* run);

/// Sitting connected with nothing to do.
struct IdleRun {
  int64_t ticks = 0;     ///< CPU clock ticks used while idle
  int64_t switches = 0;  ///< context switches while idle, all threads
  int64_t peak_rss_kib = 0;
  int64_t rss_kib = 0;
};

/// Starts `c` and, once it is settled, watches it for `idle`.
Status RunIdle(const Contender& c, LoopbackServer& server, Clock::duration idle,
               IdleRun* run);

/// Sending scripted words in public chat.
struct WordsRun {
  double seconds = 0;  ///< writing the input to the last line received
  double cpu_seconds = 0;
};

/// Writes "1\n" and `words` lines "wN\n" to the client's input at once,
/// and waits until the server has every line.
Status RunWords(const Contender& c, LoopbackServer& server, int words,
                WordsRun* run);

#endif  // CHAT_BENCH_CLIENT_RUNS_H_
