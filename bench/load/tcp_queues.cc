/*
 * Adds up queued bytes by reading the table row by row as text; a row too short to have the queue
 * field, or without a colon in it, adds nothing.
 */
#include "bench/load/tcp_queues.h"

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>

namespace {

constexpr std::string_view kListening = "0A";

// The port of "0100007F:B057", or -1.
long PortOf(const std::string& address) {
  const size_t colon = address.find(':');
  if (colon == std::string::npos) return -1;
  char* end = nullptr;
  const long port = std::strtol(address.c_str() + colon + 1, &end, 16);
  return *end == '\0' ? port : -1;
}

}  // namespace

int64_t QueuedBytes(std::string_view table, uint16_t port) {
  std::istringstream lines{std::string(table)};
  std::string line;
  std::getline(lines, line);  // the heading
  int64_t total = 0;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues;
    if (!(fields >> slot >> local >> remote >> state >> queues)) continue;
    if (state == kListening) continue;
    // Either end may match, so a loopback connection counts twice, once for each of its sockets.
    // The -1 of a malformed address equals no uint16_t.
    if (PortOf(local) != port && PortOf(remote) != port) continue;
    const size_t colon = queues.find(':');
    if (colon == std::string::npos) continue;
    // "00000100:0000000A" adds 256 + 10 = 266.
    total += std::strtoll(queues.substr(0, colon).c_str(), nullptr, 16) +
             std::strtoll(queues.substr(colon + 1).c_str(), nullptr, 16);
  }
  return total;
}
