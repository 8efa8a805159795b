#ifndef CHAT_TESTSUPPORT_REDIS_PROCESS_H_
#define CHAT_TESTSUPPORT_REDIS_PROCESS_H_

#include <memory>
#include <string>
#include <vector>

#include "testsupport/child_process.h"

/// The full path of redis-server found on PATH; empty if there is none.
std::string RedisServerBinary();

/// A loopback port nobody listens on now: the system picks it for a
/// socket that is closed again at once.
int FreePort();

/// A redis-server for a test, on a free loopback port, with nothing
/// saved: its files go to a temporary folder that is removed at the end.
/// It is killed and reaped at the latest on destruction. Tests that need
/// it call RequireRedis() first.
class RedisProcess {
 public:
  /// `options` are added to redis-server's, such as {"--requirepass",
  /// "secret"}.
  explicit RedisProcess(std::vector<std::string> options = {});
  ~RedisProcess();
  RedisProcess(const RedisProcess&) = delete;
  RedisProcess& operator=(const RedisProcess&) = delete;

  /// Whether it runs and accepts connections.
  bool started() const { return started_; }
  int port() const { return port_; }
  /// "127.0.0.1:PORT", for chat-server's -redis.
  std::string address() const;
  pid_t pid() const { return process_ ? process_->pid() : -1; }

  /// Kills it with SIGKILL and reaps it.
  void Kill();
  /// Starts a new, empty one on the same port; false if it fails.
  bool Restart();
  /// Sends a signal (SIGSTOP, SIGCONT).
  void Signal(int signal);

 private:
  bool Launch();

  std::vector<std::string> options_;
  std::string folder_;
  int port_ = 0;
  bool started_ = false;
  std::unique_ptr<ChildProcess> process_;
};

/// Skips the calling test when redis-server is missing, unless the CI
/// environment variable is set: there the test fails instead.
#define REQUIRE_REDIS()                                                 \
  do {                                                                  \
    if (RedisServerBinary().empty()) {                                  \
      if (std::getenv("CI") != nullptr) {                               \
        FAIL() << "redis-server is not installed, and CI needs it";     \
      }                                                                 \
      GTEST_SKIP() << "redis-server is not installed (apt-get install " \
                      "redis-server); the cluster tests need it";       \
    }                                                                   \
  } while (0)

#endif  // CHAT_TESTSUPPORT_REDIS_PROCESS_H_
