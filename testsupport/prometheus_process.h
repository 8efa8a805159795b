#ifndef CHAT_TESTSUPPORT_PROMETHEUS_PROCESS_H_
#define CHAT_TESTSUPPORT_PROMETHEUS_PROCESS_H_

#include <memory>
#include <string>

#include "harness/temp_dir.h"
#include "testsupport/child_process.h"

/// The full path of the Prometheus server found on PATH; empty if none.
std::string PrometheusBinary();

/// A Prometheus server for a test, on a free loopback port, scraping one
/// target every second, its data in a temporary folder. Killed and
/// reaped at the latest on destruction.
class PrometheusProcess {
 public:
  /// `target`: "127.0.0.1:PORT" of the /metrics to scrape.
  explicit PrometheusProcess(const std::string& target);

  /// Whether it started and said where it listens.
  bool started() const { return port_ != 0; }
  /// What its log says so far, for a failure's message.
  std::string Log() { return process_ ? process_->Errors() : ""; }

  /// The value of the instant query `query`'s first sample (such as "7"),
  /// or "" while it has none.
  std::string Query(const std::string& query);

 private:
  TempDir dir_;
  int port_ = 0;
  std::unique_ptr<ChildProcess> process_;
};

#endif  // CHAT_TESTSUPPORT_PROMETHEUS_PROCESS_H_
