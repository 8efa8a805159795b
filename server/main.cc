// chat-server: the line-oriented TCP chat server that chat-client talks
// to. One thread serves every client through an epoll loop.

#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <tuple>

#include "base/descriptor_limit.h"
#include "base/fd_io.h"
#include "base/flags.h"
#include "base/quote.h"
#include "base/unique_fd.h"
#include "server/cluster/shared_room.h"
#include "server/control/address_mask.h"
#include "server/loop/chat_server.h"
#include "server/loop/stop_signals.h"
#include "server/rules/chat_room.h"

namespace {

// No more connections than descriptors to hold them, besides those the
// server keeps for itself.
void FitToDescriptorLimit(Admission::Limits* limits) {
  constexpr auto kKeptBack = static_cast<int64_t>(Acceptor::kReserve);
  rlimit limit{};
  // When the limit cannot be read, or there is none, the configured number of connections stands.
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 ||
      limit.rlim_cur == RLIM_INFINITY) {
    return;
  }
  // The sum is signed on purpose: a descriptor limit below the reserve gives a negative number,
  // which becomes 1 here, where an unsigned one would wrap to a huge count.
  int64_t fits =
      std::max<int64_t>(static_cast<int64_t>(limit.rlim_cur) - kKeptBack, 1);
  if (static_cast<int64_t>(limits->total) <= fits) return;
  WriteAll(2, "max-conns lowered to " + std::to_string(fits) +
                  ": the descriptor limit is " +
                  std::to_string(limit.rlim_cur) + "\n");
  limits->total = static_cast<size_t>(fits);
}

// Tests shorten the cluster's timing through the environment:
// CHAT_CLUSTER_TIMING=HEARTBEAT,SILENCE,TTL[,LINE_WAIT] in milliseconds.
void ClusterTimingFromEnvironment(ClusterTiming* timing) {
  const char* text = std::getenv("CHAT_CLUSTER_TIMING");
  // Only `wait` needs a starting value: sscanf leaves it alone when the fourth number is missing,
  // and 0 then means that none was given. The other three are not read unless at least three
  // numbers were parsed.
  long heartbeat, silence, ttl, wait = 0;
  int n = text == nullptr ? 0
                          : std::sscanf(text, "%ld,%ld,%ld,%ld", &heartbeat,
                                        &silence, &ttl, &wait);
  // The timings are taken together or not at all. "100,300,1000" is accepted and leaves line_wait
  // as it was; "100,100,1000" changes nothing, because the silence must be longer than the
  // heartbeat.
  if (n < 3 || heartbeat <= 0 || silence <= heartbeat || ttl <= 0 || wait < 0) {
    return;
  }
  timing->heartbeat = std::chrono::milliseconds(heartbeat);
  timing->silence = std::chrono::milliseconds(silence);
  timing->name_ttl = std::chrono::milliseconds(ttl);
  if (wait > 0) timing->line_wait = std::chrono::milliseconds(wait);
}

// Tests shorten how long output may stay over the soft limit:
// CHAT_SOFT_LIMIT_TIME=MILLISECONDS.
void OutputTimingFromEnvironment(OutputLimit::Limits* limits) {
  const char* text = std::getenv("CHAT_SOFT_LIMIT_TIME");
  long ms;
  // `ms` has no value until sscanf reports one, so the order of these tests matters. A variable
  // that is unset, no number, zero or negative leaves the limit as it was.
  if (text == nullptr || std::sscanf(text, "%ld", &ms) != 1 || ms <= 0) return;
  limits->soft_time = std::chrono::milliseconds(ms);
}

// Tests shorten the interval of presence summaries:
// CHAT_PRESENCE_INTERVAL=MILLISECONDS.
void PresenceTimingFromEnvironment(Presence::Limits* limits) {
  const char* text = std::getenv("CHAT_PRESENCE_INTERVAL");
  long ms;
  // The count from sscanf is tested before `ms` is read, since text without a number leaves it
  // unset.
  if (text == nullptr || std::sscanf(text, "%ld", &ms) != 1 || ms <= 0) return;
  limits->interval = std::chrono::milliseconds(ms);
}

// The Redis password: the first line of `path`, kept out of the command
// line, where every user of the machine could read it.
Status ReadPassword(const std::string& path, std::string* password) {
  std::ifstream file(path);
  if (!file) {
    return Status::Error("redis password file " + path + ": " +
                         std::strerror(errno));
  }
  std::getline(file, *password);
  // getline() removes the '\n' but not the '\r' of a file with Windows line ends, which would
  // otherwise become part of the password.
  if (!password->empty() && password->back() == '\r') password->pop_back();
  // An empty file ends up here as well as one whose first line is blank.
  if (password->empty()) {
    return Status::Error("redis password file " + path +
                         ": the first line is empty");
  }
  return Status();
}

// Where Redis is, from -redis or from the Sentinels that know it.
Status RedisPlace(const std::string& sentinels, SharedRoom::Options* shared) {
  if (!sentinels.empty() && !shared->redis.empty()) {
    return Status::Error("-redis and -redis-sentinel exclude each other");
  }
  // The two sides differ when exactly one of the pair is given. Both or neither pass, and the
  // message names the one that is missing.
  if (sentinels.empty() != shared->master.empty()) {
    return Status::Error(sentinels.empty()
                             ? "-redis-master needs -redis-sentinel"
                             : "-redis-sentinel needs -redis-master");
  }
  // A plain -redis address is not looked at here; Mismatch() checks it.
  if (sentinels.empty()) return Status();
  return ParseRedisAddresses(sentinels, "-redis-sentinel", &shared->sentinels);
}

// What is wrong with options that are each fine alone: one that needs
// another, or an address that is no address. Empty when nothing is.
std::string Mismatch(const std::string& ip, int64_t port,
                     const SharedRoom::Options& shared, bool room_given,
                     const std::string& password_file,
                     const std::string& sentinel_password_file,
                     const std::string& metrics) {
  std::string host = ip;
  // An IPv6 address may come in brackets: "[::1]" is checked as "::1". Only this copy is stripped,
  // and the caller's text keeps its brackets.
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  // An empty address is let through, since it stands for every interface.
  if (!host.empty() && !IpAddress::Parse(host)) {
    return "-ip " + ip + ": not an IP address";
  }
  if (port < 0 || port > 65535) return "-port must be 0 to 65535";
  // This reads the parsed list of Sentinels, not the option's text, so RedisPlace() must have run
  // before.
  bool shared_room = !shared.redis.empty() || !shared.sentinels.empty();
  if (!shared.redis.empty()) {
    Status s = SharedRoom::CheckAddress(shared.redis);
    if (!s.ok()) return s.message();
  }
  if (room_given && !shared_room) return "-room needs -redis";
  if (!shared.credentials.user.empty() && password_file.empty()) {
    return "-redis-user needs -redis-password-file";
  }
  if (!password_file.empty() && !shared_room) {
    return "-redis-password-file needs -redis";
  }
  if (!sentinel_password_file.empty() && shared.sentinels.empty()) {
    return "-redis-sentinel-password-file needs -redis-sentinel";
  }
  std::string metrics_ip;
  int64_t metrics_port;
  if (!metrics.empty()) {
    // Only the verdict is used: the parsed address and port are dropped, and the option goes on to
    // the server as text.
    Status s =
        MetricsEndpoint::ParseAddress(metrics, &metrics_ip, &metrics_port);
    if (!s.ok()) return s.message();
  }
  return "";
}

// The passwords for Redis and its Sentinels, from the files named.
Status RedisCredentials(const std::string& password_file,
                        const std::string& sentinel_password_file,
                        SharedRoom::Options* shared) {
  Status s;
  if (!password_file.empty()) {
    s = ReadPassword(password_file, &shared->credentials.password);
  }
  // After a failure the second file is not opened, so the first error is the one reported.
  if (s.ok() && !sentinel_password_file.empty()) {
    s = ReadPassword(sentinel_password_file, &shared->sentinel_password);
  }
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  // A client that vanishes must cost its connection, not the server.
  ::signal(SIGPIPE, SIG_IGN);
  // SIGTERM and SIGINT end the loop gracefully instead of killing it.
  UniqueFd stop, reload;
  // A failure here is kept in `s` and reported only at the end of main. Until then -version and
  // the complaints about options are still answered, and the later steps that test `s` are
  // skipped.
  Status s = BlockStopSignals(&stop);
  // SIGHUP reads the TLS files again instead of killing the server.
  if (s.ok()) s = BlockReloadSignal(&reload);
  // Every client takes a descriptor: allow as many as the system lets us.
  RaiseDescriptorLimit();

  // The flags write through the pointers they are given. Some of the variables, like `port` and
  // `version`, have no value of their own, so nothing may read them before ParseOrExit().
  FlagSet flags;
  std::string ip;
  int64_t port;
  flags.String(&ip, "ip", "127.0.0.1",
               "IP address to listen on (empty: every interface)");
  flags.Int(&port, "port", 8888,
            "TCP port to listen on (0: a free port, shown at start)");
  SharedRoom::Options shared;
  flags.String(&shared.redis, "redis", "",
               "Redis IP:port through which to share the room with other "
               "servers (empty: none)");
  // Empty by default, so that a -room without -redis is seen.
  flags.String(&shared.room, "room", "",
               "room name with -redis; prefixes every Redis key and channel "
               "(empty: chat)");
  // A signed copy, like those of the other unsigned options below: a negative number stays
  // negative until the range check refuses it, where a direct conversion would make it enormous.
  int64_t history = static_cast<int64_t>(shared.history);
  flags.Int(&history, "history", history,
            "lines of the room that Redis keeps with -redis, so that a "
            "server cut off from it for a while catches up on what it "
            "missed");
  std::string sentinels;
  flags.String(&sentinels, "redis-sentinel", "",
               "Redis Sentinels (IP:port, comma-separated) to ask for the "
               "primary, instead of -redis (empty: none)");
  flags.String(&shared.master, "redis-master", "",
               "the name under which the Sentinels watch the primary");
  std::string sentinel_password_file;
  flags.String(&sentinel_password_file, "redis-sentinel-password-file", "",
               "file whose first line is the Sentinels' password (empty: "
               "none)");
  std::string password_file;
  flags.String(&password_file, "redis-password-file", "",
               "file whose first line is the password for Redis (empty: "
               "none)");
  flags.String(&shared.credentials.user, "redis-user", "",
               "Redis ACL user to log in as with -redis-password-file "
               "(empty: the default user)");
  ChatServer::Options options;
  flags.Int(&options.flood_burst, "flood-burst", options.flood_burst,
            "lines a client may send at once before it is slowed down");
  flags.Int(&options.flood_rate, "flood-rate", options.flood_rate,
            "lines a second a client may go on sending after the burst "
            "(0: no flood control)");
  flags.Int(&options.flood_per_address, "flood-per-ip",
            options.flood_per_address,
            "clients' worth of lines that all the clients from one address "
            "(IPv6: one /64) may send together (0: no such limit)");
  auto max_conns = static_cast<int64_t>(options.admission.total);
  auto max_per_ip = static_cast<int64_t>(options.admission.per_address);
  int64_t line_timeout = options.line_timeout.count();
  // The option counts in MiB and the server in bytes, so the default is shifted down here and the
  // result shifted up again below: 67108864 bytes are shown as 64, and 64 turns back into
  // 67108864.
  auto max_output_memory =
      static_cast<int64_t>(options.max_output_memory >> 20);
  flags.Int(&max_output_memory, "max-output-memory", max_output_memory,
            "MiB that the output waiting for all clients may take before "
            "those holding the most are cut (0: no limit)");
  flags.Int(&max_conns, "max-conns", max_conns,
            "most clients connected at once");
  flags.Int(&max_per_ip, "max-per-ip", max_per_ip,
            "most clients connected at once from one address (IPv6: one "
            "/64)");
  int64_t max_per_ip_10min = options.admission.per_address_recent;
  flags.Int(&max_per_ip_10min, "max-per-ip-10min", max_per_ip_10min,
            "most connections one address may open in ten minutes (0: no "
            "limit, and all its arrivals announced)");
  // This default replaces the one in shared.presence.room, because the option's value is stored
  // there whether it was given or not.
  int64_t presence_limit = 1000;
  flags.Int(&presence_limit, "presence-limit", presence_limit,
            "users in the room above which joins and leaves are summed up "
            "every 5 seconds");
  flags.Int(&line_timeout, "line-timeout", line_timeout,
            "seconds a client has to finish a line it has begun");
  flags.String(&options.tls_cert, "tls-cert", "",
               "PEM file with the TLS certificate and its chain; with "
               "-tls-key, the port accepts TLS only (empty: plain TCP)");
  flags.String(&options.tls_key, "tls-key", "",
               "PEM file with the TLS certificate's private key");
  int64_t handshake_timeout = options.handshake_timeout.count();
  flags.Int(&handshake_timeout, "handshake-timeout", handshake_timeout,
            "seconds a client has to finish its TLS handshake");
  auto max_handshakes = static_cast<int64_t>(options.handshakes.total);
  flags.Int(&max_handshakes, "max-handshakes", max_handshakes,
            "TLS handshakes under way at once, at most half of -max-conns; "
            "past it a newcomer takes the oldest one's place");
  auto max_handshakes_per_ip =
      static_cast<int64_t>(options.handshakes.per_address);
  flags.Int(&max_handshakes_per_ip, "max-handshakes-per-ip",
            max_handshakes_per_ip,
            "TLS handshakes under way at once from one address (IPv6: one "
            "/64)");
  flags.String(&options.control, "control", "",
               "UNIX socket on which to take the operator's commands "
               "(empty: none)");
  flags.String(&options.state_dir, "state-dir", "",
               "folder where bans are kept across restarts (empty: bans "
               "last until the server stops)");
  flags.String(&options.metrics, "metrics", "",
               "ADDRESS:PORT on which to serve Prometheus metrics at /metrics "
               "(empty: none)");
  bool version;
  flags.Bool(&version, "version", "print the program's name and version");
  const int rest = flags.ParseOrExit(argc, argv);
  // Answered before the checks below, so a number out of range or a missing partner option does
  // not get in its way.
  if (version) {
    WriteAll(1, "chat-server " CHAT_VERSION "\n");
    return 0;
  }
  // A word where an option was meant ("chat-server 9000") would
  // otherwise be dropped, and the server listen where nobody asked.
  if (rest < argc) {
    WriteAll(2, "chat-server: unexpected argument " + Quote(argv[rest]) +
                    "; options begin with a dash (-h lists them)\n");
    return 2;
  }
  // The first entry names std::tuple and the braced ones take their type from it. The last member
  // is the least value allowed: 0 where zero is a meaningful choice, such as -flood-rate 0 for no
  // flood control, and 1 where at least one is needed. A new numeric option with a lower bound
  // belongs in this list.
  for (auto [value, name, least] :
       {std::tuple{max_conns, "-max-conns", 1},
        {max_per_ip, "-max-per-ip", 1},
        {max_per_ip_10min, "-max-per-ip-10min", 0},
        {presence_limit, "-presence-limit", 0},
        {line_timeout, "-line-timeout", 1},
        {max_output_memory, "-max-output-memory", 0},
        {handshake_timeout, "-handshake-timeout", 1},
        {max_handshakes, "-max-handshakes", 1},
        {max_handshakes_per_ip, "-max-handshakes-per-ip", 1},
        {options.flood_burst, "-flood-burst", 1},
        {options.flood_rate, "-flood-rate", 0},
        {options.flood_per_address, "-flood-per-ip", 0},
        {history, "-history", 1}}) {
    // The first value that is too small ends the program. Errors in the command line exit with 2,
    // while failures to start or run exit with 1.
    if (value < least) {
      WriteAll(2, "chat-server: " + std::string(name) + " must be at least " +
                      std::to_string(least) + "\n");
      return 2;
    }
  }
  // This comes before Mismatch() because it fills in the Sentinels that Mismatch() looks at. If it
  // fails, its message is used and Mismatch() is not called.
  Status place = RedisPlace(sentinels, &shared);
  std::string mismatch =
      place.ok()
          ? Mismatch(ip, port, shared, !shared.room.empty(), password_file,
                     sentinel_password_file, options.metrics)
          : place.message();
  // An empty text means that all is well, so every error that can reach this point has to carry a
  // message.
  if (!mismatch.empty()) {
    WriteAll(2, "chat-server: " + mismatch + "\n");
    return 2;
  }
  // The default name is filled in only now, after Mismatch() has been told whether -room was
  // given; any earlier, every start without Redis would be refused.
  if (shared.room.empty()) shared.room = "chat";
  // Both files or neither: a certificate is of no use without its key.
  if (options.tls_cert.empty() != options.tls_key.empty()) {
    WriteAll(2, options.tls_cert.empty()
                    ? "chat-server: -tls-key needs -tls-cert\n"
                    : "chat-server: -tls-cert needs -tls-key\n");
    return 2;
  }
  options.handshake_timeout = std::chrono::seconds(handshake_timeout);
  // The conversions from here on rely on the range checks above, which have already refused
  // negative values.
  shared.history = static_cast<uint64_t>(history);
  options.admission.total = static_cast<size_t>(max_conns);
  options.admission.per_address = static_cast<size_t>(max_per_ip);
  options.admission.per_address_recent = max_per_ip_10min;
  // Without a limit on how often an address comes, none on how often
  // its coming is announced: a test rig or a trusted gateway.
  if (max_per_ip_10min == 0) shared.presence.address_burst = 0;
  shared.presence.room = static_cast<size_t>(presence_limit);
  PresenceTimingFromEnvironment(&shared.presence);
  options.line_timeout = std::chrono::seconds(line_timeout);
  options.max_output_memory = static_cast<size_t>(max_output_memory) << 20;
  // The cap on handshakes below is worked out from the total that this may lower. If 1000
  // connections become 500, at most 250 handshakes run at once; with a total of 1, half would be
  // 0, so the cap is raised to 1.
  FitToDescriptorLimit(&options.admission);
  // Half the places at most, so that handshakes never crowd out users.
  options.handshakes.total =
      std::min(static_cast<size_t>(max_handshakes),
               std::max<size_t>(1, options.admission.total / 2));
  options.handshakes.per_address = static_cast<size_t>(max_handshakes_per_ip);
  // The environment is applied after the options, and a timing it sets replaces the default held
  // in these structures.
  ClusterTimingFromEnvironment(&shared.timing);
  OutputTimingFromEnvironment(&options.output);
  // If blocking the signals has failed, the password files are not read, so that this first error
  // is not overwritten.
  if (s.ok()) {
    s = RedisCredentials(password_file, sentinel_password_file, &shared);
  }

  std::unique_ptr<Room> room;
  // Either way of finding Redis makes the room a shared one. Everything in `shared` has to be
  // settled by now, passwords and timings included, because the room is built from it here.
  if (shared.redis.empty() && shared.sentinels.empty()) {
    room = std::make_unique<ChatRoom>(shared.presence);
  } else {
    room = std::make_unique<SharedRoom>(shared);
  }
  // The server is built even when `s` holds an error, but then it is not started, and control
  // falls through to the message at the end.
  ChatServer server(options, std::move(room));
  // Each step runs only if all before it succeeded, so `s` keeps the first error. The two signal
  // descriptors are handed over by move, and main must not use them afterwards.
  if (s.ok()) s = server.Start(ip, port);
  if (s.ok()) s = server.StopOn(std::move(stop));
  if (s.ok()) s = server.ReloadOn(std::move(reload));
  if (s.ok()) {
    // Printed only once the server has started, which is when a port given as 0 has become a real
    // one. Whoever waits for this line on standard output can connect from then on.
    WriteAll(1, "chat-server listening on " + server.address() + "\n");
    // A clean end of the loop exits with 0; an error from it takes the same way out as a failed
    // start.
    s = server.Run();
    if (s.ok()) return 0;
  }
  WriteAll(2, "chat-server: " + s.message() + "\n");
  return 1;
}
