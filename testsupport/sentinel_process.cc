/*
 * Runs a redis-sentinel child that watches one primary. The constructor writes a configuration
 * with a candidate port, starts the child and waits until its output reports the monitored master,
 * trying up to five ports. Without the binary or the folder, process_ stays null and Output()
 * returns an empty string.
 */
#include "testsupport/sentinel_process.h"

#include <signal.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "base/find_program.h"
#include "testsupport/redis_process.h"

SentinelProcess::SentinelProcess(int primary_port) {
  std::string binary = FindProgram("redis-sentinel");
  char folder[] = "/tmp/chat-sentinel-XXXXXX";
  if (binary.empty() || ::mkdtemp(folder) == nullptr) return;
  folder_ = folder;
  for (int attempt = 0; attempt < 5 && !started_; ++attempt) {
    port_ = FreePort();
    std::string config = folder_ + "/sentinel.conf";
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // child reads it. The 2 is the quorum: this Sentinel alone cannot agree on a failover.
    std::ofstream(config) << "port " << port_ << "\n"
                          << "bind 127.0.0.1\n"
                          << "dir " << folder_ << "\n"
                          << "sentinel monitor m 127.0.0.1 " << primary_port
                          << " 2\n"
                          << "sentinel down-after-milliseconds m 1000\n"
                          << "sentinel failover-timeout m 5000\n";
    process_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{binary, config});
    started_ = process_->WaitForOutput("+monitor master");
    if (!started_) {
      ::kill(process_->pid(), SIGKILL);
      process_->Wait();
      // Keeps the destructor from signalling a pid that is already reaped.
      process_.reset();
    }
  }
}

SentinelProcess::~SentinelProcess() {
  if (process_) {
    ::kill(process_->pid(), SIGKILL);
    process_->Wait();
  }
  if (!folder_.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
}

std::string SentinelProcess::address() const {
  return "127.0.0.1:" + std::to_string(port_);
}

std::string SentinelProcess::Output() {
  return process_ ? process_->Output() : "";
}
