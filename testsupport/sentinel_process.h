#ifndef CHAT_TESTSUPPORT_SENTINEL_PROCESS_H_
#define CHAT_TESTSUPPORT_SENTINEL_PROCESS_H_

#include <memory>
#include <string>

#include "testsupport/child_process.h"

/// A Redis Sentinel for a test, on a free loopback port, watching the
/// primary on `primary_port` under the name "m", quick to act: the
/// primary is taken for down after a second. Its folder, where it
/// rewrites its configuration, is removed at the end; it is killed and
/// reaped at the latest on destruction.
class SentinelProcess {
 public:
  explicit SentinelProcess(int primary_port);
  ~SentinelProcess();
  SentinelProcess(const SentinelProcess&) = delete;
  SentinelProcess& operator=(const SentinelProcess&) = delete;

  bool started() const { return started_; }
  int port() const { return port_; }
  /// "127.0.0.1:PORT".
  std::string address() const;
  /// What it has said so far, such as "+switch-master".
  std::string Output();

 private:
  std::string folder_;
  int port_ = 0;
  bool started_ = false;
  std::unique_ptr<ChildProcess> process_;
};

#endif  // CHAT_TESTSUPPORT_SENTINEL_PROCESS_H_
