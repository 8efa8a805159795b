/*
 * Fetches a metrics page with a bare HTTP/1.0 request and runs promtool over text given to it. The
 * two functions share no state; a test can pass the first one's result to the second.
 */
#include "testsupport/metrics_scrape.h"

#include "base/find_program.h"
#include "testsupport/child_process.h"
#include "testsupport/test_peer.h"

std::string ScrapeMetrics(int port) {
  TestPeer http(port);
  if (!http.Send("GET /metrics HTTP/1.0\r\nHost: x\r\n\r\n") ||
      !http.WaitForEnd()) {
    return "";
  }
  size_t body = http.received().find("\r\n\r\n");
  return body == std::string::npos ? "" : http.received().substr(body + 4);
}

PromtoolVerdict CheckWithPromtool(const std::string& text) {
  PromtoolVerdict verdict;
  std::string promtool = FindProgram("promtool");
  if (promtool.empty()) return verdict;
  verdict.found = true;
  ChildProcess check({promtool, "check", "metrics"});
  check.Write(text);
  // promtool reads standard input to its end, so Wait() would hang without this.
  check.CloseInput();
  ExitStatus status = check.Wait();
  verdict.said = check.Output() + check.Errors();
  verdict.passed = status.exited && status.code == 0 && verdict.said.empty();
  return verdict;
}
