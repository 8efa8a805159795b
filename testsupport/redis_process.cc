/*
 * Runs a redis-server child on a loopback port that the kernel picked. The constructor makes the
 * folder and then launches up to five times, each time with a new port; a launch counts only once
 * the server's output says that it accepts connections. Kill() clears process_ and started_
 * together, while port_, options_ and folder_ stay for Restart().
 */
#include "testsupport/redis_process.h"

#include <netinet/in.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "base/find_program.h"

int FreePort() {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  // sin_port stays 0, which makes bind() choose a free port; getsockname() then reads it back.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (!fd.valid() ||
      ::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
      ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    return 0;
  }
  return ntohs(addr.sin_port);
}

std::string RedisServerBinary() { return FindProgram("redis-server"); }

RedisProcess::RedisProcess(std::vector<std::string> options)
    : options_(std::move(options)) {
  char folder[] = "/tmp/chat-redis-XXXXXX";
  if (::mkdtemp(folder) == nullptr) return;
  folder_ = folder;
  // A port taken between our look and Redis's bind: try another.
  for (int attempt = 0; attempt < 5 && !started_; ++attempt) {
    port_ = FreePort();
    started_ = port_ > 0 && Launch();
  }
}

RedisProcess::~RedisProcess() {
  // The server must be gone before its folder is removed, or it could still write there.
  Kill();
  if (!folder_.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
}

std::string RedisProcess::address() const {
  return "127.0.0.1:" + std::to_string(port_);
}

bool RedisProcess::Launch() {
  std::string binary = RedisServerBinary();
  if (binary.empty()) return false;
  std::vector<std::string> argv = {
      binary,   "--port", std::to_string(port_), "--bind", "127.0.0.1",
      "--save", "",       "--appendonly",        "no",     "--dir",
      folder_};
  argv.insert(argv.end(), options_.begin(), options_.end());
  process_ = std::make_unique<ChildProcess>(std::move(argv));
  if (process_->WaitForOutput("Ready to accept connections")) return true;
  Kill();
  return false;
}

void RedisProcess::Kill() {
  // Null after an earlier Kill() or when nothing was launched, so repeated calls do nothing.
  if (!process_) return;
  ::kill(process_->pid(), SIGKILL);
  process_->Wait();
  process_.reset();
  started_ = false;
}

bool RedisProcess::Restart() {
  // The old server has to release port_ before the new one can bind it.
  Kill();
  started_ = Launch();
  return started_;
}

void RedisProcess::Signal(int signal) {
  if (process_) ::kill(process_->pid(), signal);
}
