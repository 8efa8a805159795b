// The real server's /metrics: checked by promtool, scraped by a real
// Prometheus, and counting what happens in the room.

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "testsupport/escape.h"
#include "testsupport/metrics_scrape.h"
#include "testsupport/prometheus_process.h"
#include "testsupport/server_process.h"
#include "testsupport/test_peer.h"

namespace {

using namespace std::chrono_literals;

// A server with metrics on a free port, and that port.
struct Metered {
  // Port 0 lets the kernel choose, so the real port is read from the server's log. If the server
  // does not start or the line never comes, `port` keeps the 0 set before this body runs, and both
  // tests stop on that.
  Metered() : server("127.0.0.1", {"-metrics", "127.0.0.1:0"}) {
    const std::string mark = "metrics on 127.0.0.1:";
    if (!server.started() || !server.process().WaitForErrors(mark)) return;
    // The port follows, up to the end of the line.
    auto until = std::chrono::steady_clock::now() + 10s;
    std::string log;
    size_t at;
    // The mark can show up before the rest of its line, so the log is read again until a newline
    // follows the port: 43210 caught half written could pass for 43.
    do {
      log = server.process().Errors();
      at = log.find(mark) + mark.size();
      if (log.find('\n', at) != std::string::npos) break;
      std::this_thread::sleep_for(10ms);
    } while (std::chrono::steady_clock::now() < until);
    port = std::atoi(log.c_str() + at);
  }
  // The body of one scrape.
  std::string Scrape() { return ScrapeMetrics(port); }
  ServerProcess server;
  int port = 0;
};

// The newlines on both sides make it a whole-line match: "chat_users 2" is not found in
// "chat_users 20".
bool Has(const std::string& text, const std::string& line) {
  return text.find("\n" + line + "\n") != std::string::npos;
}

TEST(ServerMetrics, CountTheRoomAndPassPromtool) {
  Metered m;
  ASSERT_GT(m.port, 0) << m.server.process().Errors();
  TestPeer carol(m.server.port()), dave(m.server.port());
  // Carol must have seen dave join before she speaks, or the deliveries counted below would vary
  // from run to run.
  ASSERT_TRUE(carol.WaitFor(dave.address() + " joined\n"));
  ASSERT_TRUE(carol.Send("hello\nworld\n"));
  ASSERT_TRUE(dave.WaitFor(": world\n"));
  {
    TestPeer gone(m.server.port());
    ASSERT_TRUE(carol.WaitFor(gone.address() + " joined\n"));
  }
  // Scraped only once the leave has reached carol, so that the closed connection and its
  // deliveries are in the counts.
  ASSERT_TRUE(carol.WaitFor(" left\n"));
  std::string text = m.Scrape();
  for (const std::string line : {
           "chat_users 2",
           "chat_connections 2",
           "chat_connections_accepted_total 3",
           "chat_lines_received_total 2",
           "chat_connections_closed_total{reason=\"closed_by_peer\"} 1",
       }) {
    EXPECT_TRUE(Has(text, line)) << line << " in\n" << text;
  }
  // Joins to 1 + 2 + 3, two lines to one other, one leave to two.
  EXPECT_TRUE(Has(text, "chat_deliveries_total 10")) << text;
  // The exact sum depends on how long the port numbers are, so only zero is ruled out.
  EXPECT_EQ(text.find("chat_sent_bytes_total 0\n"), std::string::npos) << text;

  PromtoolVerdict verdict = CheckWithPromtool(text);
  if (!verdict.found) {
    if (getenv("CI")) FAIL() << "promtool missing (Debian: prometheus)";
    GTEST_SKIP() << "promtool missing (Debian: prometheus)";
  }
  EXPECT_TRUE(verdict.passed) << verdict.said;
}

TEST(ServerMetrics, PrometheusAsksForTheUsers) {
  if (PrometheusBinary().empty()) {
    if (getenv("CI")) FAIL() << "prometheus missing (Debian: prometheus)";
    GTEST_SKIP() << "prometheus missing (Debian: prometheus)";
  }
  Metered m;
  ASSERT_GT(m.port, 0) << m.server.process().Errors();
  std::vector<std::unique_ptr<TestPeer>> users;
  for (int i = 0; i < 3; ++i) {
    users.push_back(std::make_unique<TestPeer>(m.server.port()));
    // Each user is in the room before Prometheus starts, so even its first scrape sees three.
    ASSERT_TRUE(users.back()->WaitFor(users.back()->address() + " joined\n"));
  }
  PrometheusProcess prometheus("127.0.0.1:" + std::to_string(m.port));
  ASSERT_TRUE(prometheus.started()) << prometheus.Log();
  std::string answer;
  auto until = std::chrono::steady_clock::now() + 30s;
  // An empty answer means asking again; the first other one ends the wait and has to be right.
  while (answer.empty() && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(200ms);
    answer = prometheus.Query("chat_users");
  }
  EXPECT_EQ(answer, "3") << prometheus.Log();
}

}  // namespace
