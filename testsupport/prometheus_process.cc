/*
 * Runs a Prometheus server against one scrape target and reads single values back through its HTTP
 * API. The constructor writes the configuration, starts the child and learns the port from its
 * log; a step that fails returns early and leaves port_ at 0, which started() reports. Query()
 * opens a new connection for each call and finds the value by text search instead of parsing the
 * JSON, so it needs a server that has started.
 */
#include "testsupport/prometheus_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cctype>
#include <cstdlib>
#include <string_view>

#include "base/fd_io.h"
#include "base/find_program.h"
#include "base/unique_fd.h"

namespace {

// What follows `key` in `text` up to any of `ends`; "" when absent.
std::string After(const std::string& text, std::string_view key,
                  std::string_view ends, size_t from = 0) {
  size_t at = text.find(key, from);
  if (at == std::string::npos) return "";
  at += key.size();
  // When no end is found, npos - at is still at least what remains, so substr takes the rest of
  // the text.
  return text.substr(at, text.find_first_of(ends, at) - at);
}

// Percent-encodes a query for a URL.
std::string Encode(const std::string& text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  // Unsigned, because isalnum() is undefined for negative values and c >> 4 must stay within kHex.
  // For example '{' is 0x7B and becomes "%7B".
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '_' || c == '.' || c == '-') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

}  // namespace

std::string PrometheusBinary() { return FindProgram("prometheus"); }

PrometheusProcess::PrometheusProcess(const std::string& target) {
  std::string binary = PrometheusBinary();
  if (binary.empty() || !dir_.Make("chat-prometheus").ok()) return;
  std::string config = dir_.path() + "/prometheus.yml";
  UniqueFd file(
      ::open(config.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (!WriteAll(file.get(),
                "global:\n  scrape_interval: 1s\n  scrape_timeout: 1s\n"
                "scrape_configs:\n  - job_name: chat\n    static_configs:\n"
                "      - targets: ['" +
                    target + "']\n")) {
    return;
  }
  file.Reset();
  process_ = std::make_unique<ChildProcess>(
      std::vector<std::string>{binary, "--config.file=" + config,
                               "--storage.tsdb.path=" + dir_.path() + "/data",
                               "--web.listen-address=127.0.0.1:0"});
  // Port 0 picks a free port; the log names it.
  const std::string mark = "msg=\"Listening on\" address=127.0.0.1:";
  if (!process_->WaitForErrors(mark)) return;
  port_ = std::atoi(After(process_->Errors(), mark, " \n").c_str());
}

std::string PrometheusProcess::Query(const std::string& query) {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port_));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&address),
                sizeof address) != 0 ||
      !WriteAll(fd.get(), "GET /api/v1/query?query=" + Encode(query) +
                              " HTTP/1.0\r\n\r\n")) {
    return "";
  }
  std::string reply;
  // One deadline covers the whole reply, however many reads it takes; a reply still incomplete by
  // then is dropped.
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  for (;;) {
    pollfd p{fd.get(), POLLIN, 0};
    if (PollUntil(&p, 1, until) <= 0) return "";
    char buffer[4096];
    ssize_t n = ReadSome(fd.get(), buffer, sizeof buffer);
    // HTTP/1.0 without keep-alive: the server closes the connection after its reply, so the end of
    // the stream ends the body.
    if (n <= 0) break;
    reply.append(buffer, static_cast<size_t>(n));
  }
  // {"status":"success","data":{"resultType":"vector","result":[{"metric":
  // {...},"value":[1798899374.123,"7"]}]}}
  size_t value = reply.find("\"value\":[");
  if (value == std::string::npos) return "";
  // The search starts at the value because ,\" also occurs earlier: from the beginning, the reply
  // above would give "data" instead of "7".
  return After(reply, ",\"", "\"", value);
}
