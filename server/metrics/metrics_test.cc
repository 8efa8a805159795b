// The figures as Prometheus and an operator read them.

#include "server/metrics/metrics.h"

#include <string>
#include <vector>

#include "base/find_program.h"
#include "gtest/gtest.h"
#include "testsupport/child_process.h"

namespace {

// Finds `line` as a whole line of `text`: it must stand at the very start or follow a newline, and
// a newline must follow it. So "chat_users 1" is not found where the text says "chat_users 10",
// which a plain find() would accept.
bool Has(const std::string& text, const std::string& line) {
  return text.find("\n" + line + "\n") != std::string::npos ||
         text.rfind(line + "\n", 0) == 0;
}

// Figures that could be mixed up differ: 12 connections but 10 users, 2 kicked but 1 over the soft
// limit. The tables below expect these numbers, so a change here changes them too.
Metrics Busy(bool cluster) {
  Metrics m(cluster);
  m.SetConnections(12);
  m.SetUsers(10);
  for (int i = 0; i < 3; ++i) m.ConnectionAccepted();
  m.ConnectionRefused(Metrics::Refusal::kBanned);
  m.ConnectionEnded(Metrics::End::kKicked);
  m.ConnectionEnded(Metrics::End::kKicked);
  m.ConnectionEnded(Metrics::End::kSoftOutputLimit);
  m.LineReceived();
  m.Delivered(40);
  m.BytesSent(1500);
  m.LineHeldBack();
  m.TlsHandshake(true);
  m.TlsHandshake(false);
  m.SetRedisUp(true);
  m.RedisReconnected();
  // Two times in different buckets: 0.003 lies between the bounds 0.001 and 0.005, and 0.2 is
  // within 0.25. Buckets are cumulative, so the counts go 0, 1, 2, and +Inf equals the count of 2.
  m.NodeLineTime(0.003);
  m.NodeLineTime(0.2);
  return m;
}

TEST(Metrics, RenderedFigures) {
  std::string text = Busy(true).Render();
  // Reasons that have not occurred, such as server_full, are expected as well, at 0.
  for (const std::string line : {
           "# TYPE chat_connections gauge",
           "chat_connections 12",
           "chat_users 10",
           "# TYPE chat_connections_accepted_total counter",
           "chat_connections_accepted_total 3",
           "chat_connections_refused_total{reason=\"banned\"} 1",
           "chat_connections_refused_total{reason=\"server_full\"} 0",
           "chat_connections_closed_total{reason=\"kicked\"} 2",
           "chat_connections_closed_total{reason=\"soft_output_limit\"} 1",
           "chat_connections_closed_total{reason=\"line_timeout\"} 0",
           "chat_lines_received_total 1",
           "chat_deliveries_total 40",
           "chat_sent_bytes_total 1500",
           "chat_lines_held_back_total 1",
           "chat_tls_handshakes_total{result=\"done\"} 1",
           "chat_tls_handshakes_total{result=\"failed\"} 1",
           "chat_redis_up 1",
           "chat_redis_reconnections_total 1",
           "# TYPE chat_node_line_seconds histogram",
           "chat_node_line_seconds_bucket{le=\"0.001\"} 0",
           "chat_node_line_seconds_bucket{le=\"0.005\"} 1",
           "chat_node_line_seconds_bucket{le=\"0.25\"} 2",
           "chat_node_line_seconds_bucket{le=\"+Inf\"} 2",
           "chat_node_line_seconds_count 2",
       }) {
    EXPECT_TRUE(Has(text, line)) << "no line \"" << line << "\" in\n" << text;
  }
}

TEST(Metrics, LoneServerHasNoRedisFigures) {
  // Busy() feeds in the Redis and node figures here as well, so it is the false flag, not a lack
  // of events, that keeps them out.
  Metrics m = Busy(false);
  std::string text = m.Render();
  EXPECT_EQ(text.find("chat_redis"), std::string::npos) << text;
  EXPECT_EQ(text.find("chat_node_line"), std::string::npos) << text;
}

TEST(Metrics, PromtoolAcceptsTheText) {
  std::string promtool = FindProgram("promtool");
  if (promtool.empty()) {
    if (getenv("CI")) FAIL() << "promtool missing (Debian: prometheus)";
    GTEST_SKIP() << "promtool missing (Debian: prometheus)";
  }
  for (bool cluster : {false, true}) {
    ChildProcess check({promtool, "check", "metrics"});
    check.Write(Busy(cluster).Render());
    // promtool reads its standard input to the end; without this, Wait() would wait for a process
    // that is itself waiting for more.
    check.CloseInput();
    ExitStatus status = check.Wait();
    // promtool also lints: names, units, _total, help texts.
    EXPECT_TRUE(status.exited && status.code == 0)
        << "cluster " << cluster << ":\n"
        << check.Output() << check.Errors();
    // An exit code of 0 is not enough: anything printed is a failure too.
    EXPECT_EQ(check.Output() + check.Errors(), "") << "cluster " << cluster;
  }
}

// The sum is 0.003 + 0.2; a double cannot hold 0.203 exactly, and 17 significant digits show it.
TEST(Metrics, StatsRows) {
  std::string text = FormatAnswer(Busy(true).Stats());
  for (const std::string line : {
           "stat\tchat_connections\t12",
           "stat\tchat_connections_closed_total{reason=\"kicked\"}\t2",
           "stat\tchat_node_line_seconds_count\t2",
           "stat\tchat_node_line_seconds_sum\t0.20300000000000001",
       }) {
    EXPECT_TRUE(Has(text, line)) << "no line \"" << line << "\" in\n" << text;
  }
  EXPECT_TRUE(text.ends_with("\nok\n"));
}

}  // namespace
