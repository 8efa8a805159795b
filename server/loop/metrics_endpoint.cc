/*
 * Serves metrics over TCP through the loop's poller. Opening parses the address, listens on it and
 * hands the socket to the responder, which does the exchanges. Each accepted connection gets a
 * channel keyed by its id, erased when the responder reports it finished or expired.
 */
#include "server/loop/metrics_endpoint.h"

#include <sys/epoll.h>

#include <cstdlib>
#include <utility>

#include "server/control/address_mask.h"
#include "server/loop/listener.h"
#include "server/loop/log.h"
#include "server/loop/poller.h"

MetricsEndpoint::~MetricsEndpoint() = default;

Status MetricsEndpoint::ParseAddress(const std::string& address,
                                     std::string* ip, int64_t* port) {
  // The last colon splits the two, as IPv6 has colons of its own: "[::1]:9464" gives "::1" and
  // 9464. Without a colon the IP is left empty and the port text too.
  size_t colon = address.rfind(':');
  *ip = address.substr(0, colon == std::string::npos ? 0 : colon);
  if (ip->size() >= 2 && ip->front() == '[' && ip->back() == ']') {
    *ip = ip->substr(1, ip->size() - 2);
  }
  char* end = nullptr;
  const char* port_text =
      colon == std::string::npos ? "" : address.c_str() + colon + 1;
  *port = std::strtol(port_text, &end, 10);
  // The port text must be used up whole: "9464x" stops at the "x" and is refused. A number too big
  // for strtol comes back as its largest value, so the range test catches it too.
  if (colon == std::string::npos || !IpAddress::Parse(*ip) ||
      *port_text == '\0' || *end != '\0' || *port < 0 || *port > 65535) {
    return Status::Error("-metrics " + address +
                         ": need a numeric IP address and a port, such as "
                         "127.0.0.1:9464");
  }
  return Status();
}

Status MetricsEndpoint::Open(Poller* poller, const std::string& address,
                             std::function<std::string()> render) {
  poller_ = poller;
  std::string ip;
  int64_t port = 0;
  Status s = ParseAddress(address, &ip, &port);
  if (!s.ok()) return s;
  UniqueFd listener;
  std::string bound;
  s = Listen(ip, port, &listener, &bound);
  if (!s.ok()) return s;
  // The responder owns the listener from here on, so its descriptor is asked of the responder
  // below.
  responder_ = std::make_unique<MetricsResponder>(std::move(listener),
                                                  std::move(render));
  s = poller_->Add(
      responder_->listen_fd(), EPOLLIN, [this](uint32_t) { OnListener(); },
      &listener_);
  if (s.ok()) Log("metrics on " + bound);
  return s;
}

void MetricsEndpoint::OnListener() {
  for (MetricsResponder::Id id : responder_->Accept(Clock::now())) {
    // Edge-triggered both ways, as for the control socket.
    Status s = poller_->Add(
        responder_->fd(id), EPOLLIN | EPOLLOUT | EPOLLET,
        [this, id](uint32_t) { OnScrape(id); }, &scrapes_[id]);
    if (!s.ok()) Log("metrics: " + s.message());
    // Tried at once, watched or not, as the request may already have arrived.
    OnScrape(id);
  }
}

void MetricsEndpoint::OnScrape(MetricsResponder::Id id) {
  if (responder_->OnReady(id)) scrapes_.erase(id);
}

std::optional<MetricsEndpoint::Clock::time_point>
MetricsEndpoint::NextDeadline() const {
  return responder_ ? responder_->NextDeadline() : std::nullopt;
}

void MetricsEndpoint::Expire(Clock::time_point now) {
  // Nothing can be due before Open has made the responder.
  if (!responder_) return;
  for (MetricsResponder::Id id : responder_->Expire(now)) scrapes_.erase(id);
}
