// A real Prometheus server scrapes the metrics responder, driven here as
// the loop drives it, and answers a query for the number of users.

#include <string>

#include "gtest/gtest.h"
#include "server/loop/listener.h"
#include "server/metrics/metrics.h"
#include "server/metrics/metrics_responder.h"
#include "testsupport/loop_driver.h"
#include "testsupport/prometheus_process.h"

namespace {

using std::chrono::milliseconds;

TEST(MetricsScrape, PrometheusReadsTheUsers) {
  if (PrometheusBinary().empty()) {
    if (getenv("CI")) FAIL() << "prometheus missing (Debian: prometheus)";
    GTEST_SKIP() << "prometheus missing (Debian: prometheus)";
  }
  Metrics metrics(false);
  metrics.SetUsers(7);
  metrics.ConnectionEnded(Metrics::End::kKicked);
  UniqueFd listener;
  std::string address;
  Status s = Listen("127.0.0.1", 0, &listener, &address);
  ASSERT_TRUE(s.ok()) << s.message();
  MetricsResponder responder(std::move(listener),
                             [&] { return metrics.Render(); });
  LoopDriver<MetricsResponder> loop(&responder);

  PrometheusProcess prometheus(address);
  ASSERT_TRUE(prometheus.started()) << prometheus.Log();
  // Scrapes come every second once it has started; asks meanwhile.
  std::string users, kicked;
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < until) {
    loop.Run(milliseconds(200), [&](MetricsResponder::Id id) {
      if (responder.OnReady(id)) loop.Forget(id);
      return false;
    });
    users = prometheus.Query("chat_users");
    kicked =
        prometheus.Query("chat_connections_closed_total{reason=\"kicked\"}");
    if (!users.empty() && !kicked.empty()) break;
  }
  EXPECT_EQ(users, "7") << prometheus.Log();
  EXPECT_EQ(kicked, "1");
  EXPECT_EQ(prometheus.Query("up{job=\"chat\"}"), "1");
}

}  // namespace
