/*
 * Answers scrapes over HTTP by joining the listening socket, the set of open exchanges and the
 * render callback. Accept puts new connections into the set, OnReady turns a finished request into
 * an answer, and Expire ends those that took too long. The set holds the state of each connection,
 * and its limits are fixed at construction.
 */
#include "server/metrics/metrics_responder.h"

#include <sys/socket.h>

#include <utility>

#include "server/loop/socket_io.h"
#include "server/metrics/scrape_answer.h"

MetricsResponder::MetricsResponder(UniqueFd listener,
                                   std::function<std::string()> render)
    : listener_(std::move(listener)),
      render_(std::move(render)),
      exchanges_({kMaxRequest, kMaxOpen, kDeadline, HttpHeadEnd}) {}

std::vector<MetricsResponder::Id> MetricsResponder::Accept(
    Clock::time_point now) {
  std::vector<Id> taken;
  for (;;) {
    sockaddr_storage peer;
    socklen_t len;
    UniqueFd connection(AcceptConnection(listener_.get(), &peer, &len));
    if (!connection.valid()) break;
    if (exchanges_.full()) {
      // Refusing instead of stopping keeps the accept queue drained; connections left in it would
      // keep the listening socket readable and wake the loop again and again.
      ExchangeSet::Refuse(std::move(connection),
                          HttpRefusal("503 Service Unavailable"));
      continue;
    }
    taken.push_back(exchanges_.Add(std::move(connection), now));
  }
  return taken;
}

bool MetricsResponder::OnReady(Id id) {
  ExchangeSet::Step step = exchanges_.OnReady(id);
  switch (step.kind) {
    case ExchangeSet::Step::kNothing:
      return false;
    case ExchangeSet::Step::kRequest:
      // render_ is handed over uncalled, so AnswerScrape can decide from the request whether to
      // run it.
      return exchanges_.Answer(id, AnswerScrape(step.request, render_));
    case ExchangeSet::Step::kTooLong:
      return exchanges_.Answer(
          id, HttpRefusal("431 Request Header Fields Too Large"));
    case ExchangeSet::Step::kClosed:
      return true;
  }
  return true;
}

std::vector<MetricsResponder::Id> MetricsResponder::Expire(
    Clock::time_point now) {
  return exchanges_.Expire(now, HttpRefusal("408 Request Timeout"));
}
