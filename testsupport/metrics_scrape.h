#ifndef CHAT_TESTSUPPORT_METRICS_SCRAPE_H_
#define CHAT_TESTSUPPORT_METRICS_SCRAPE_H_

#include <string>

/// The body of one GET /metrics from the server's metrics port on
/// loopback; empty when none came.
std::string ScrapeMetrics(int port);

/// What `promtool check metrics` says of a scrape.
struct PromtoolVerdict {
  bool found = false;   ///< promtool is installed
  bool passed = false;  ///< it exited 0 and said nothing
  std::string said;     ///< its output and errors
};
PromtoolVerdict CheckWithPromtool(const std::string& text);

#endif  // CHAT_TESTSUPPORT_METRICS_SCRAPE_H_
