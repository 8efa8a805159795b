#include "bench/load/load_servers.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <memory>
#include <thread>

#include "base/unique_fd.h"
#include "harness/proc_stats.h"

namespace {

constexpr auto kStartLimit = std::chrono::seconds(10);

sockaddr_in Loopback(uint16_t port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  return addr;
}

// A port that was free a moment ago, for programs that cannot report the
// one they got. Another program could take it in between; the start then
// fails, and says so.
Status FreePort(uint16_t* port) {
  UniqueFd s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in addr = Loopback(0);
  socklen_t len = sizeof addr;
  if (!s.valid() ||
      ::bind(s.get(), reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
      ::getsockname(s.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    return Status::Error(SyscallErrorText("bind", errno));
  }
  *port = ntohs(addr.sin_port);
  return Status();
}

// Whether /proc/net/tcp shows a socket listening on 127.0.0.1:`port`.
// Looking instead of connecting: ncat --chat quits when a connection is
// gone before it has taken it in.
bool Listening(uint16_t port) {
  std::vector<TcpListener> listeners;
  if (!TcpListeners(&listeners).ok()) return false;
  for (const TcpListener& l : listeners) {
    if (l.address == "0100007F" && l.port == port) return true;
  }
  return false;
}

// Waits until the port is listened on, while the child lives.
Status WaitListening(const Child& child, uint16_t port) {
  const auto deadline = Clock::now() + kStartLimit;
  while (!Listening(port)) {
    if (::kill(child.pid(), 0) != 0) {
      return Status::Error("ended before listening on port " +
                           std::to_string(port));
    }
    if (Clock::now() >= deadline) {
      return Status::Error("not listening on port " + std::to_string(port) +
                           " after " + std::to_string(kStartLimit.count()) +
                           " s");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return Status();
}

Status SpawnQuiet(const std::vector<std::string>& argv, int out, int log,
                  Child* child) {
  UniqueFd in(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  if (!in.valid()) return Status::Error(SyscallErrorText("open", errno));
  SpawnOptions spawn;
  spawn.in = in.get();
  spawn.out = out;
  spawn.err = log;
  return Child::Spawn(argv, spawn, child);
}

}  // namespace

Status StartChatServer(const std::string& binary,
                       const std::vector<std::string>& extra, int log,
                       ServerUnderLoad* server) {
  UniqueFd read_end, write_end;
  Status s = MakePipe(&read_end, &write_end);
  if (!s.ok()) return s;
  std::vector<std::string> argv = {binary, "-ip", "127.0.0.1", "-port", "0"};
  argv.insert(argv.end(), extra.begin(), extra.end());
  s = SpawnQuiet(argv, write_end.get(), log, &server->child);
  if (!s.ok()) return s;
  write_end.Reset();
  // "chat-server listening on 127.0.0.1:PORT\n"
  std::string seen;
  s = ReadUntil(read_end.get(), "\n", Clock::now() + kStartLimit, &seen);
  if (!s.ok())
    return Status::Error("chat-server did not start: " + s.message());
  size_t colon = seen.rfind(':');
  unsigned port = 0;
  const char* end = seen.data() + seen.size() - 1;
  if (colon == std::string::npos ||
      std::from_chars(seen.data() + colon + 1, end, port).ptr != end ||
      port == 0 || port > 65535) {
    return Status::Error("chat-server said \"" +
                         seen.substr(0, seen.size() - 1) +
                         "\", not where it listens");
  }
  server->port = static_cast<uint16_t>(port);
  return Status();
}

Status StartNcat(int max_conns, int log, ServerUnderLoad* server,
                 const std::string& cert, const std::string& key) {
  Status s = FreePort(&server->port);
  if (!s.ok()) return s;
  UniqueFd null;
  s = OpenDevNull(&null);
  if (!s.ok()) return s;
  std::vector<std::string> argv = {"ncat", "--chat", "--listen", "--max-conns",
                                   std::to_string(max_conns)};
  if (!cert.empty()) {
    argv.insert(argv.end(), {"--ssl", "--ssl-cert", cert, "--ssl-key", key});
  }
  argv.insert(argv.end(), {"127.0.0.1", std::to_string(server->port)});
  s = SpawnQuiet(argv, null.get(), log, &server->child);
  if (!s.ok()) return s;
  s = WaitListening(server->child, server->port);
  if (!s.ok()) return Status::Error("ncat " + s.message());
  return Status();
}

Status StartFloor(const std::string& binary, int log,
                  ServerUnderLoad* server) {
  Status s = FreePort(&server->port);
  if (s.ok()) {
    s = SpawnQuiet({binary, std::to_string(server->port)}, log, log,
                   &server->child);
  }
  if (s.ok()) s = WaitListening(server->child, server->port);
  return s.ok() ? s : Status::Error("chat-floor: " + s.message());
}

Status StartRedis(const std::string& dir, int log, ServerUnderLoad* server) {
  Status s = FreePort(&server->port);
  if (!s.ok()) return s;
  s = SpawnQuiet(
      {"redis-server", "--port", std::to_string(server->port), "--bind",
       "127.0.0.1", "--save", "", "--appendonly", "no", "--dir", dir},
      log, log, &server->child);
  if (!s.ok()) return s;
  s = WaitListening(server->child, server->port);
  if (!s.ok()) return Status::Error("redis-server " + s.message());
  return Status();
}
