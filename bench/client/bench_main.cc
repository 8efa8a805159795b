// chat-bench: end-to-end figures for chat-client against cat, nc and
// socat, all over loopback. bench/run.sh builds and runs it.

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/find_program.h"
#include "base/flags.h"
#include "bench/client/sections.h"
#include "bench/common/tls_push.h"

namespace {

// Whether `name` is an entry of the comma-separated list. Entries must match exactly, blanks
// included: in "stream, tls" the second entry is " tls" and does not match "tls". An empty list
// holds nothing.
bool Wants(std::string_view sections, std::string_view name) {
  while (!sections.empty()) {
    size_t comma = sections.find(',');
    // Without a comma, the count is npos and substr takes the whole remainder, which is the last
    // entry.
    if (sections.substr(0, comma) == name) return true;
    if (comma == std::string_view::npos) break;
    sections.remove_prefix(comma + 1);
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  // A contender that goes early must be an error to report, not the end
  // of the harness.
  ::signal(SIGPIPE, SIG_IGN);

  BenchConfig config;
  std::string sections;
  FlagSet flags;
  flags.String(&config.client, "client", "build-bench/chat-client",
               "the chat-client binary to measure");
  flags.String(&config.baseline, "baseline", "",
               "another chat-client binary to run alongside, for comparison");
  flags.Int(&config.stream_mib, "mib", 1024, "MiB pushed per stream run");
  flags.Int(&config.reps, "reps", 7, "repetitions of stream and words runs");
  flags.Int(&config.start_reps, "start_reps", 21, "repetitions of start-ups");
  flags.Int(&config.idle_seconds, "idle_seconds", 3, "how long to watch idle");
  flags.Int(&config.words, "words", 20000, "words in the public chat script");
  flags.String(&sections, "sections", "stream,tls,start,idle,words,targets",
               "which parts to run, comma-separated");
  flags.ParseOrExit(argc, argv);
  // Checked here because the integer options accept zero and negative numbers.
  if (config.stream_mib < 1 || config.reps < 1 || config.start_reps < 1 ||
      config.idle_seconds < 1 || config.words < 1) {
    std::fprintf(stderr, "chat-bench: sizes and counts must be positive\n");
    return 2;
  }
  config.have_nc = !FindProgram("nc").empty();
  config.have_socat = !FindProgram("socat").empty();
  if (!config.have_nc) std::printf("nc is not installed: left out\n");
  if (!config.have_socat) std::printf("socat is not installed: left out\n");
  config.have_ncat = !FindProgram("ncat").empty();

  LoopbackServer server;
  // From here on `s` carries the first failure: each section runs only while it is ok, so the
  // later ones are skipped and the error is reported once, below.
  Status s = LoopbackServer::Open(&server);
  Findings findings;
  if (s.ok() && Wants(sections, "stream")) {
    s = StreamSection(config, Sink::kPipe, server, &findings);
    if (s.ok()) s = StreamSection(config, Sink::kDevNull, server, &findings);
  }
  // Declared outside the block because server keeps a pointer to it, which later sections still
  // receive.
  TlsPushServer tls;
  if (s.ok() && Wants(sections, "tls")) {
    s = tls.Open();
    // Set before the check on `s`, but a failed Open lets no section run that could use it.
    server.tls = &tls;
    if (s.ok()) s = TlsStreamSection(config, server, &findings);
  }
  if (s.ok() && Wants(sections, "start")) {
    s = StartSection(config, server, &findings);
  }
  if (s.ok() && Wants(sections, "idle")) {
    s = IdleSection(config, server, &findings);
  }
  if (s.ok() && Wants(sections, "words")) s = WordsSection(config, server);
  if (!s.ok()) {
    std::fprintf(stderr, "chat-bench: %s\n", s.message().c_str());
    // Status 1 means a run failed; 2, above, means a bad command line.
    return 1;
  }
  // Runs last, since it reads what the sections put in findings; those not selected have added
  // nothing.
  if (Wants(sections, "targets")) PrintTargets(findings);
  return 0;
}
