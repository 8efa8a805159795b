/*
 * Turns single measured runs into the benchmark's tables and into the ratios the targets are
 * judged by. A section repeats its runs, interleaved where it has several programs, collects the
 * figures, prints them and, except for the words section, stores the client's results in Findings,
 * which PrintTargets turns into verdicts. The client under test sits at position 0 of each program
 * list; a few other positions are fixed too, while optional programs are mostly looked up by name.
 * Tables go to standard output and progress marks to standard error. A failed run ends its section
 * before the table is printed.
 */
#include "bench/client/sections.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "bench/common/report.h"
#include "bench/common/tls_push.h"

namespace {

using std::chrono::seconds;

// Goes to standard error, flushed at once, so the dots show during long runs without mixing into
// tables redirected from standard output.
void Progress(const char* mark) {
  std::fputs(mark, stderr);
  std::fflush(stderr);
}

void Print(const std::string& text) {
  std::fputs(text.c_str(), stdout);
  std::fflush(stdout);
}

// Findings start at -1 for "not measured", which prints as "-"; a ratio of 1.254 prints as
// "x1.25".
std::string Ratio(double r) { return r < 0 ? "-" : Format("x%.2f", r); }
std::string Percent(double r) { return Format("%.0f%%", r * 100); }

// Position of the contender called `name`, or -1.
int Find(const std::vector<Contender>& programs, const std::string& name) {
  // The match is exact, so the names given in runs.cc and those assigned in this file must agree
  // with the strings looked up. Among equal names the first wins, so a second cat or client needs
  // a name of its own to be found.
  for (size_t i = 0; i < programs.size(); ++i) {
    if (programs[i].name == name) return static_cast<int>(i);
  }
  return -1;
}

// Values of one contender over the repetitions.
using Series = std::vector<double>;

// The client comes first and cat second in every configuration: StreamSection indexes both
// directly and StartSection erases position 1. New programs belong after these two.
std::vector<Contender> Receivers(const BenchConfig& config) {
  std::vector<Contender> programs = {ChatClient(config.client), Cat()};
  if (!config.baseline.empty()) {
    programs.push_back(ChatClient(config.baseline));
    programs.back().name = "baseline client";
  }
  if (config.have_nc) programs.push_back(Netcat());
  if (config.have_socat) programs.push_back(Socat());
  return programs;
}

std::string Verdict(double figure, bool met) {
  if (figure < 0) return "not measured";
  return met ? "met" : "MISSED";
}

// Each program's figures over the repetitions: MiB/s, CPU s per GiB,
// peak RSS in KiB, context switches per GiB.
struct StreamSeries {
  explicit StreamSeries(size_t n) : speed(n), cpu(n), rss(n), switches(n) {}
  std::vector<Series> speed, cpu, rss, switches;
};

// Streams config.stream_mib to each program in turn, config.reps times
// over, so that a drift of the machine touches every program alike.
Status Measure(const BenchConfig& config,
               const std::vector<Contender>& programs, Sink sink,
               LoopbackServer& server, StreamSeries* out) {
  // MiB to bytes: 1024 becomes 1073741824, which makes gib 1.0. CPU time and switches are divided
  // by gib, so a 512 MiB stream that costs 0.2 CPU seconds is recorded as 0.4.
  const int64_t bytes = config.stream_mib << 20;
  const double gib = static_cast<double>(bytes) / (1 << 30);
  for (int64_t rep = 0; rep < config.reps; ++rep) {
    for (size_t i = 0; i < programs.size(); ++i) {
      StreamRun run;
      Status s = RunStream(programs[i], sink, bytes, server, &run);
      if (!s.ok()) return s;
      // Each repetition appends one value per program, so the same index in two series comes from
      // the same round. Paired ratios need that alignment; a failed run returns the error, and the
      // uneven series it leaves are not used.
      out->speed[i].push_back(static_cast<double>(config.stream_mib) /
                              run.seconds);
      out->cpu[i].push_back(run.cpu_seconds / gib);
      out->rss[i].push_back(static_cast<double>(run.peak_rss_kib));
      out->switches[i].push_back(static_cast<double>(run.switches) / gib);
      Progress(".");
    }
  }
  Progress("\n");
  return Status();
}

}  // namespace

Status StreamSection(const BenchConfig& config, Sink sink,
                     LoopbackServer& server, Findings* findings) {
  std::vector<Contender> programs = Receivers(config);
  // The client's own pattern of system calls without the client: what
  // the fixed chunk size costs by itself.
  programs.push_back(ChunkedCopy());
  // cat once more, last: how far two runs of the same program drift.
  programs.push_back(Cat());
  programs.back().name = "cat (again)";
  const size_t n = programs.size();
  StreamSeries series(n);
  Status s = Measure(config, programs, sink, server, &series);
  if (!s.ok()) return s;
  // The names bind in the order in which StreamSeries declares its members. Reordering those would
  // swap the figures without a compile error, since their types are the same.
  auto& [speed, cpu, rss, switches] = series;
  const double gib = static_cast<double>(config.stream_mib) / 1024;

  const bool pipe = sink == Sink::kPipe;
  Print(
      Format("\n%s throughput, %.3g GiB pushed over loopback; standard "
             "output %s; %lld repetitions\n",
             pipe ? "1a. Receiver" : "1b. Receiver", gib,
             pipe ? "a pipe the harness drains" : "/dev/null",
             static_cast<long long>(config.reps)));
  // Other work on the machine only ever adds CPU time, so the least of
  // the repetitions is shown too: the steadier figure when it is busy.
  Table table({"program", "MiB/s", "vs cat", "CPU s/GiB", "vs cat", "CPU least",
               "vs cat", "switches/GiB", "peak RSS KiB", "spread MiB/s",
               "spread CPU"});
  // Position 1 is cat, the reference of each "vs cat" column. Its repeat at the end of the list
  // gets ratios too, which shows the drift in the table itself.
  for (size_t i = 0; i < n; ++i) {
    // For an empty series min_element returns end(), which must not be dereferenced, so
    // config.reps has to be at least 1.
    const double least = *std::min_element(cpu[i].begin(), cpu[i].end());
    const double cat_least = *std::min_element(cpu[1].begin(), cpu[1].end());
    table.Add({programs[i].name, Format("%.0f", Median(speed[i])),
               Ratio(MedianRatio(speed[i], speed[1])),
               Format("%.3f", Median(cpu[i])),
               Ratio(MedianRatio(cpu[i], cpu[1])), Format("%.3f", least),
               Ratio(least / cat_least), Format("%.0f", Median(switches[i])),
               Format("%.0f", Median(rss[i])), Percent(Spread(speed[i])),
               Percent(Spread(cpu[i]))});
  }
  Print(table.Render());
  // Paired ratios of `a` over `b`. The bindings are captured by name:
  // clang 14 cannot capture a structured binding itself.
  auto compare = [&, &speed = speed, &cpu = cpu](const char* what, size_t a,
                                                 size_t b) {
    Print(Format("%s: throughput %s, CPU %s\n", what,
                 Ratio(MedianRatio(speed[a], speed[b])).c_str(),
                 Ratio(MedianRatio(cpu[a], cpu[b])).c_str()));
  };
  // n - 1 is the second cat, pushed last above. If this ratio is far from x1.00, differences of
  // that size between other programs say little.
  compare("noise floor, cat again vs cat", n - 1, 1);
  // ChunkedCopy is added under any configuration, so this Find does not give -1, which would turn
  // into a huge index as a size_t.
  compare("chat-client vs dd bs=32k (the same reads and writes)", 0,
          Find(programs, "dd bs=32k"));
  if (int base = Find(programs, "baseline client"); base >= 0) {
    compare("chat-client vs baseline client", 0, base);
  }

  // Slot 0 holds the pipe run and slot 1 the /dev/null run, the column order PrintTargets uses.
  const int k = pipe ? 0 : 1;
  findings->cpu_vs_cat[k] = MedianRatio(cpu[0], cpu[1]);
  if (int nc = Find(programs, "nc"); nc >= 0) {
    findings->cpu_vs_nc[k] = MedianRatio(cpu[0], cpu[nc]);
    findings->speed_vs_nc[k] = MedianRatio(speed[0], speed[nc]);
    // Memory is compared as a ratio of two medians, not paired by repetition like speed and CPU.
    findings->rss_vs_nc[k] = Median(rss[0]) / Median(rss[nc]);
  }
  if (int socat = Find(programs, "socat"); socat >= 0) {
    findings->speed_vs_socat[k] = MedianRatio(speed[0], speed[socat]);
  }
  return Status();
}

Status TlsStreamSection(const BenchConfig& config, LoopbackServer& server,
                        Findings* findings) {
  // The server needs its TLS side before this call, since the certificate is read from it first.
  const std::string& cert = server.tls->cert();
  // Position 0, the client over TLS, is the base of the "vs client" columns; position 1 is the
  // same client without TLS, from which tls_cpu_vs_plain is taken.
  std::vector<Contender> programs = {ChatClientTls(config.client, cert),
                                     ChatClient(config.client)};
  programs[1].name = "chat-client (plain)";
  if (config.have_ncat) programs.push_back(NcatTls(cert));
  if (config.have_socat) programs.push_back(SocatTls(cert));
  const size_t n = programs.size();
  StreamSeries series(n);
  // A pipe the harness counts: the system's count of bytes written would
  // take in the handshake's too.
  Status s = Measure(config, programs, Sink::kPipe, server, &series);
  if (!s.ok()) return s;
  auto& [speed, cpu, rss, switches] = series;
  const double gib = static_cast<double>(config.stream_mib) / 1024;

  Print(
      Format("\n1c. Receiver throughput over TLS, %.3g GiB pushed over "
             "loopback by the harness (TLS 1.3, OpenSSL's default cipher); "
             "standard output a pipe the harness drains; %lld repetitions\n",
             gib, static_cast<long long>(config.reps)));
  Table table({"program", "MiB/s", "vs client", "CPU s/GiB", "vs client",
               "CPU least", "switches/GiB", "peak RSS KiB", "spread MiB/s",
               "spread CPU"});
  for (size_t i = 0; i < n; ++i) {
    table.Add(
        {programs[i].name, Format("%.0f", Median(speed[i])),
         Ratio(MedianRatio(speed[i], speed[0])), Format("%.3f", Median(cpu[i])),
         Ratio(MedianRatio(cpu[i], cpu[0])),
         Format("%.3f", *std::min_element(cpu[i].begin(), cpu[i].end())),
         Format("%.0f", Median(switches[i])), Format("%.0f", Median(rss[i])),
         Percent(Spread(speed[i])), Percent(Spread(cpu[i]))});
  }
  Print(table.Render());
  findings->tls_cpu_vs_plain = MedianRatio(cpu[0], cpu[1]);
  if (int ncat = Find(programs, "ncat --ssl"); ncat >= 0) {
    findings->tls_speed_vs_ncat = MedianRatio(speed[0], speed[ncat]);
    findings->tls_cpu_vs_ncat = MedianRatio(cpu[0], cpu[ncat]);
  }
  if (int socat = Find(programs, "socat openssl:"); socat >= 0) {
    findings->tls_speed_vs_socat = MedianRatio(speed[0], speed[socat]);
    findings->tls_cpu_vs_socat = MedianRatio(cpu[0], cpu[socat]);
  }
  return Status();
}

Status StartSection(const BenchConfig& config, LoopbackServer& server,
                    Findings* findings) {
  std::vector<Contender> programs = Receivers(config);
  // Relies on Receivers placing cat at position 1. The later programs move down by one, so nc is
  // looked up after this.
  programs.erase(programs.begin() + 1);  // bash's own start would dominate
  const size_t n = programs.size();
  std::vector<Series> accept(n), menu(n), cpu(n);
  for (int64_t rep = 0; rep < config.start_reps; ++rep) {
    for (size_t i = 0; i < n; ++i) {
      StartRun run;
      Status s = RunStart(programs[i], server, &run);
      if (!s.ok()) return s;
      accept[i].push_back(run.accept_ms);
      menu[i].push_back(run.menu_ms);
      cpu[i].push_back(run.cpu_ms);
    }
    Progress(".");
  }
  Progress("\n");

  Print(Format("\n2. Start-up, %lld repetitions (medians)\n",
               static_cast<long long>(config.start_reps)));
  // Without nc the ratio column shows "-" and accept_vs_nc stays negative, which later reads as
  // not measured.
  int nc = Find(programs, "nc");
  Table table({"program", "exec to accept ms", "vs nc", "exec to menu ms",
               "CPU ms, start to exit", "spread accept"});
  for (size_t i = 0; i < n; ++i) {
    table.Add(
        {programs[i].name, Format("%.2f", Median(accept[i])),
         nc < 0 ? "-" : Ratio(MedianRatio(accept[i], accept[nc])),
         programs[i].prologue.empty() ? "-" : Format("%.2f", Median(menu[i])),
         Format("%.2f", Median(cpu[i])), Percent(Spread(accept[i]))});
  }
  Print(table.Render());
  if (nc >= 0) findings->accept_vs_nc = MedianRatio(accept[0], accept[nc]);
  return Status();
}

Status IdleSection(const BenchConfig& config, LoopbackServer& server,
                   Findings* findings) {
  // nc goes in straight after the client, since runs[1] below is taken to be nc's when have_nc is
  // set; the baseline must stay behind it.
  std::vector<Contender> programs = {ChatClient(config.client)};
  if (config.have_nc) programs.push_back(Netcat());
  if (!config.baseline.empty()) {
    programs.push_back(ChatClient(config.baseline));
    programs.back().name = "baseline client";
  }
  Print(
      Format("\n3./4. Idle and connected, watched for %lld s (the client "
             "at its menu)\n",
             static_cast<long long>(config.idle_seconds)));
  Table table(
      {"program", "CPU ticks", "context switches", "peak RSS KiB", "RSS KiB"});
  std::vector<IdleRun> runs;
  for (const Contender& c : programs) {
    IdleRun run;
    Status s = RunIdle(c, server, seconds(config.idle_seconds), &run);
    if (!s.ok()) return s;
    table.Add({c.name, std::to_string(run.ticks), std::to_string(run.switches),
               std::to_string(run.peak_rss_kib), std::to_string(run.rss_kib)});
    runs.push_back(run);
    Progress(".");
  }
  Progress("\n");
  Print(table.Render());
  findings->idle_ticks = runs[0].ticks;
  if (config.have_nc) {
    findings->idle_rss_vs_nc = static_cast<double>(runs[0].peak_rss_kib) /
                               static_cast<double>(runs[1].peak_rss_kib);
  }
  return Status();
}

Status WordsSection(const BenchConfig& config, LoopbackServer& server) {
  Contender client = ChatClient(config.client);
  Series time, cpu;
  for (int64_t rep = 0; rep < config.reps; ++rep) {
    WordsRun run;
    Status s = RunWords(client, server, static_cast<int>(config.words), &run);
    if (!s.ok()) return s;
    time.push_back(run.seconds);
    cpu.push_back(run.cpu_seconds);
    Progress(".");
  }
  Progress("\n");
  const double words = static_cast<double>(config.words);
  Print(
      Format("\n5. %lld words through public chat, written to the "
             "client's input at once; %lld repetitions\n",
             static_cast<long long>(config.words),
             static_cast<long long>(config.reps)));
  Table table({"program", "seconds", "words/s", "us/word", "CPU s",
               "CPU us/word", "spread"});
  // With 20000 words and a median of 0.5 s the row shows 40000 words/s and 25.0 us/word.
  table.Add({client.name, Format("%.3f", Median(time)),
             Format("%.0f", words / Median(time)),
             Format("%.1f", Median(time) / words * 1e6),
             Format("%.3f", Median(cpu)),
             Format("%.1f", Median(cpu) / words * 1e6), Percent(Spread(time))});
  Print(table.Render());
  return Status();
}

void PrintTargets(const Findings& f) {
  Table table({"target", "pipe", "/dev/null", "verdict"});
  // Makes one row from both sinks. A sink without a measurement is left out of the judgement:
  // {0.95, -1} with an upper limit of 1.0 shows x0.95, "-" and "met". Upper limits are inclusive,
  // but with above set the figure must be strictly greater, so exactly 1.0 misses "ahead of nc".
  auto pair = [&](const char* name, const double(&v)[2], double limit,
                  bool above) {
    bool met = true;
    for (double x : v) {
      if (x >= 0) met = met && (above ? x > limit : x <= limit);
    }
    // The 1 or -1 just tells Verdict whether at least one sink was measured; it is not a figure.
    table.Add({name, Ratio(v[0]), Ratio(v[1]),
               Verdict(v[0] < 0 && v[1] < 0 ? -1 : 1, met)});
  };
  pair("CPU/GiB no more than nc's", f.cpu_vs_nc, 1.0, false);
  pair("CPU/GiB within 1.3x cat's", f.cpu_vs_cat, 1.3, false);
  pair("throughput ahead of nc", f.speed_vs_nc, 1.0, true);
  pair("throughput ahead of socat", f.speed_vs_socat, 1.0, true);
  pair("peak RSS no higher than nc's", f.rss_vs_nc, 1.0, false);
  table.Add({"peak RSS idle no higher than nc's", Ratio(f.idle_rss_vs_nc), "",
             Verdict(f.idle_rss_vs_nc, f.idle_rss_vs_nc <= 1.0)});
  table.Add({"start-up to accept within 1.2x nc's", Ratio(f.accept_vs_nc), "",
             Verdict(f.accept_vs_nc, f.accept_vs_nc <= 1.2)});
  // Limits are inclusive in both directions here, unlike in pair: "at least" accepts exactly 1.0.
  // A figure of -1 would satisfy an upper limit, but Verdict tests the sign first.
  auto single = [&](const char* name, double figure, double limit, bool above) {
    table.Add({name, Ratio(figure), "",
               Verdict(figure, above ? figure >= limit : figure <= limit)});
  };
  single("TLS: CPU/GiB within 1.3x the client's plain", f.tls_cpu_vs_plain, 1.3,
         false);
  single("TLS: throughput at least ncat --ssl's", f.tls_speed_vs_ncat, 1.0,
         true);
  single("TLS: throughput at least socat openssl:'s", f.tls_speed_vs_socat, 1.0,
         true);
  single("TLS: CPU/GiB no more than ncat --ssl's", f.tls_cpu_vs_ncat, 1.0,
         false);
  single("TLS: CPU/GiB no more than socat openssl:'s", f.tls_cpu_vs_socat, 1.0,
         false);
  // Verdict takes the ticks as its figure: -1 reads as not measured, 0 as met, and 1 or more as
  // missed.
  table.Add({"zero CPU ticks while idle",
             f.idle_ticks < 0 ? "-" : std::to_string(f.idle_ticks), "",
             Verdict(static_cast<double>(f.idle_ticks), f.idle_ticks == 0)});
  Print("\nTargets (the client's figure over the other's: paired medians)\n");
  Print(table.Render());
}
