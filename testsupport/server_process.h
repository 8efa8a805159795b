#ifndef CHAT_TESTSUPPORT_SERVER_PROCESS_H_
#define CHAT_TESTSUPPORT_SERVER_PROCESS_H_

#include <sys/types.h>

#include <string>
#include <vector>

#include "testsupport/child_process.h"

/// The path of the server binary under test.
std::string ServerBinary();

/// How the server under test and its clients talk: in plain text, or
/// over TLS with the test certificates (the client trusting their
/// authority with -tls-ca).
enum class Wire { kPlain, kTls };

/// "plain" or "tls", for the names of parameterized tests.
std::string WireName(Wire wire);

/// The chat server run as a child process on a loopback address and a
/// port the system picks: it is started with -port 0 and names the port
/// it bound in its first line of standard output.
class ServerProcess {
 public:
  /// Starts the server on `ip`, with `options` after the address
  /// options, and waits for its first line.
  explicit ServerProcess(std::string ip = "127.0.0.1",
                         std::vector<std::string> options = {},
                         Wire wire = Wire::kPlain);
  /// On 127.0.0.1, speaking over `wire`.
  explicit ServerProcess(Wire wire) : ServerProcess("127.0.0.1", {}, wire) {}

  /// Whether the server started and named its port.
  bool started() const { return port_ > 0; }
  int port() const { return port_; }
  /// The address it listens on, IPv6 in brackets: "127.0.0.1", "[::1]".
  const std::string& host() const { return host_; }
  pid_t pid() const { return process_.pid(); }
  /// The running server, for its output and its end.
  ChildProcess& process() { return process_; }

  /// Arguments that point the client binary at this server, over the
  /// server's wire.
  std::vector<std::string> ClientArgs() const;

 private:
  ChildProcess process_;
  Wire wire_;
  std::string host_;
  int port_ = 0;
};

#endif  // CHAT_TESTSUPPORT_SERVER_PROCESS_H_
