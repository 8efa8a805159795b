/*
 * Starts the chat server on a port the system picks and learns that port from its output.
 * Command() adds certificate options for TLS, and ClientArgs() gives clients the matching
 * authority, both from TestCerts().
 */
#include "testsupport/server_process.h"

#include <cstdlib>

#include "testsupport/client_session.h"
#include "testsupport/test_certificates.h"

namespace {

constexpr char kListening[] = "chat-server listening on ";

}  // namespace

std::string ServerBinary() { return CHAT_SERVER_BINARY; }

namespace {

std::vector<std::string> Command(const std::string& ip,
                                 std::vector<std::string> options, Wire wire) {
  std::vector<std::string> argv = {ServerBinary(), "-ip", ip, "-port", "0"};
  if (wire == Wire::kTls) {
    const TestCertificates& certs = TestCerts();
    argv.insert(argv.end(),
                {"-tls-cert", certs.server_cert, "-tls-key", certs.server_key});
  }
  argv.insert(argv.end(), options.begin(), options.end());
  return argv;
}

}  // namespace

std::string WireName(Wire wire) { return wire == Wire::kTls ? "tls" : "plain"; }

ServerProcess::ServerProcess(std::string ip, std::vector<std::string> options,
                             Wire wire)
    : process_(Command(ip, std::move(options), wire), ChildProcess::Options{}),
      wire_(wire) {
  // Bracketed as the server prints it, since host_ is part of the prefix searched for: "[::1]:".
  host_ = ip.find(':') != std::string::npos ? "[" + ip + "]" : ip;
  std::string prefix = kListening + host_ + ":";
  // The prefix can arrive before the whole port does; waiting for the line feed keeps 43210 from
  // being read as 432. On failure port_ stays 0 and started() is false.
  if (!process_.WaitForOutput(prefix) || !process_.WaitForOutput("\n")) {
    return;
  }
  std::string out = process_.Output();
  size_t at = out.find(prefix) + prefix.size();
  // atoi stops at the first character that is not a digit.
  port_ = std::atoi(out.c_str() + at);
}

std::vector<std::string> ServerProcess::ClientArgs() const {
  std::vector<std::string> args = {ClientBinary(), "-ip", host_, "-port",
                                   std::to_string(port_)};
  if (wire_ == Wire::kTls) {
    args.insert(args.end(), {"-tls-ca", TestCerts().ca});
  }
  return args;
}
