#include "testsupport/server_process.h"

#include <cstdlib>

#include "testsupport/client_session.h"

namespace {

constexpr char kListening[] = "chat-server listening on ";

}  // namespace

std::string ServerBinary() { return CHAT_SERVER_BINARY; }

namespace {

std::vector<std::string> Command(const std::string& ip,
                                 std::vector<std::string> options) {
  std::vector<std::string> argv = {ServerBinary(), "-ip", ip, "-port", "0"};
  argv.insert(argv.end(), options.begin(), options.end());
  return argv;
}

}  // namespace

ServerProcess::ServerProcess(std::string ip, std::vector<std::string> options)
    : process_(Command(ip, std::move(options)), ChildProcess::Options{}) {
  host_ = ip.find(':') != std::string::npos ? "[" + ip + "]" : ip;
  std::string prefix = kListening + host_ + ":";
  if (!process_.WaitForOutput(prefix) || !process_.WaitForOutput("\n")) {
    return;
  }
  std::string out = process_.Output();
  size_t at = out.find(prefix) + prefix.size();
  port_ = std::atoi(out.c_str() + at);
}

std::vector<std::string> ServerProcess::ClientArgs() const {
  return {ClientBinary(), "-ip", host_, "-port", std::to_string(port_)};
}
