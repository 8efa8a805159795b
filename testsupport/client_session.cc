/*
 * Builds the client's command line for a FakeServer, bracketing an IPv6 host: "::1" becomes
 * "[::1]".
 */
#include "testsupport/client_session.h"

std::string ClientBinary() { return CHAT_CLIENT_BINARY; }

std::vector<std::string> ClientArgs(const FakeServer& server) {
  std::string host = server.ip();
  if (host.find(':') != std::string::npos) host = "[" + host + "]";
  return {ClientBinary(), "-ip", host, "-port", std::to_string(server.port())};
}
