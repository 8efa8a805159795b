/*
 * Measures Redis alone by speaking its protocol over plain sockets. MeasurePubSub subscribes the
 * connections, starts a reader thread for each, then publishes in batches from the calling thread.
 * Since message and answer lengths are known beforehand, ReadBytes counts bytes instead of
 * parsing. CPU ticks are read after the connections are set up and again after the readers have
 * ended, so the deliveries are in the figure and the set-up is not.
 */
#include "bench/load/pubsub_baseline.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <thread>
#include <vector>

#include "base/fd_io.h"
#include "bench/common/io.h"
#include "bench/load/load_servers.h"
#include "harness/proc_stats.h"

namespace {

using std::chrono::seconds;

constexpr char kChannel[] = "chat:bench:log";
// PUBLISHes written at once: what a node's loop wrote in a busy round.
constexpr int64_t kPipeline = 64;

// A length-prefixed string of the Redis protocol: "PUBLISH" becomes "$7\r\nPUBLISH\r\n".
std::string Bulk(const std::string& s) {
  return "$" + std::to_string(s.size()) + "\r\n" + s + "\r\n";
}

Status Dial(uint16_t port, UniqueFd* fd) {
  fd->Reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  if (!fd->valid() ||
      ::connect(fd->get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) !=
          0) {
    return Status::Error(SyscallErrorText("connect to redis", errno));
  }
  return Status();
}

// Reads `fd` until `want` bytes have come, giving up after `stall`
// without any.
Status ReadBytes(int fd, int64_t want, Clock::duration stall) {
  std::vector<char> buffer(1 << 16);
  for (int64_t got = 0; got < want;) {
    // The deadline starts afresh at each read, so a long transfer may take any time as long as
    // bytes keep coming.
    Status s = WaitReady(fd, POLLIN, Clock::now() + stall);
    if (!s.ok()) return Status::Error("reading from redis: " + s.message());
    ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return Status::Error("a connection to redis ended");
    got += n;
  }
  return Status();
}

}  // namespace

Status MeasurePubSub(const std::string& dir, int64_t lines,
                     const std::string& payload, int subscribers,
                     PubSubCost* out) {
  ServerUnderLoad redis;
  UniqueFd log;
  Status s = OpenDevNull(&log);
  if (s.ok()) s = StartRedis(dir, log.get(), &redis);
  if (!s.ok()) return s;
  const std::string subscribe =
      "*2\r\n" + Bulk("SUBSCRIBE") + Bulk(kChannel);
  const std::string confirmed = "*3\r\n" + Bulk("subscribe") + Bulk(kChannel) +
                                ":1\r\n";
  std::vector<UniqueFd> subs(static_cast<size_t>(subscribers));
  for (UniqueFd& fd : subs) {
    std::string seen;
    if (s.ok()) s = Dial(redis.port, &fd);
    if (s.ok()) s = WriteAllOf(fd.get(), subscribe);
    if (s.ok()) {
      s = ReadUntil(fd.get(), ":1\r\n", Clock::now() + seconds(10), &seen);
    }
    // Each subscription is confirmed before anything is published; a late subscriber would miss
    // lines and never reach its byte count.
    if (s.ok() && seen != confirmed) s = Status::Error("not subscribed");
    if (!s.ok()) return s;
  }
  // A 100-byte payload makes 4 + 13 + 21 + 108 = 146 bytes a message, so 500,000 lines are
  // 73,000,000 bytes for each subscriber.
  const int64_t each =
      static_cast<int64_t>(("*3\r\n" + Bulk("message") + Bulk(kChannel) +
                            Bulk(payload))
                               .size());
  std::vector<Status> read(subs.size());
  std::vector<std::thread> readers;
  for (size_t i = 0; i < subs.size(); ++i) {
    // The threads hold references to locals, so from here to the joins errors go into `s` and
    // nothing returns early. Each writes its own element of `read`, which is looked at after the
    // joins.
    readers.emplace_back([&, i] {
      read[i] = ReadBytes(subs[i].get(), each * lines, seconds(10));
    });
  }
  UniqueFd publisher;
  s = Dial(redis.port, &publisher);
  std::string chunk;
  const std::string command =
      "*3\r\n" + Bulk("PUBLISH") + Bulk(kChannel) + Bulk(payload);
  for (int64_t i = 0; i < kPipeline; ++i) chunk += command;
  int64_t t0 = 0, t1 = 0;
  if (s.ok()) s = CpuTicks(redis.child.pid(), &t0);
  const Clock::time_point start = Clock::now();
  // Each answer is ":N\r\n", N the subscribers reached.
  const std::string answer = ":" + std::to_string(subscribers) + "\r\n";
  for (int64_t sent = 0; s.ok() && sent < lines; sent += kPipeline) {
    // The last batch may be short: 100 lines go as 64, then 36. The next batch waits for this
    // one's answers, 4 bytes each with two subscribers.
    int64_t n = std::min(kPipeline, lines - sent);
    s = WriteAllOf(publisher.get(),
                   std::string_view(chunk).substr(
                       0, static_cast<size_t>(n) * command.size()));
    if (s.ok()) {
      s = ReadBytes(publisher.get(), n * static_cast<int64_t>(answer.size()),
                    seconds(10));
    }
  }
  if (!s.ok()) {
    // The readers are not waited for to their stall bound.
    for (UniqueFd& fd : subs) ::shutdown(fd.get(), SHUT_RDWR);
  }
  for (std::thread& t : readers) t.join();
  // A publishing error is kept over the readers' errors, which the shutdown above may have caused.
  for (const Status& r : read) {
    if (s.ok() && !r.ok()) s = r;
  }
  out->seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (s.ok()) s = CpuTicks(redis.child.pid(), &t1);
  if (!s.ok()) return s;
  out->lines = lines;
  // Ticks become seconds: at 100 ticks a second, 250 ticks are 2.5 s.
  out->redis_cpu_s = double(t1 - t0) / double(::sysconf(_SC_CLK_TCK));
  return Status();
}
