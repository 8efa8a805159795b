/*
 * Ties the control socket to the event loop. A ready listener yields new exchanges, each put under
 * its own watch, and readiness there drives the socket until it reports a whole command line,
 * which is parsed and passed to the handler. The map of channels holds one watch per exchange, and
 * erasing an entry ends that watch.
 */
#include "server/loop/control_endpoint.h"

#include <sys/epoll.h>

#include <utility>

#include "server/loop/log.h"
#include "server/loop/poller.h"

ControlEndpoint::~ControlEndpoint() = default;

Status ControlEndpoint::Open(Poller* poller, const std::string& path,
                             Handler handler) {
  // Set before the listener is watched, since the callbacks use both members.
  poller_ = poller;
  handler_ = std::move(handler);
  Status s = ControlSocket::Open(path, &socket_);
  if (!s.ok()) return s;
  return poller_->Add(
      socket_->listen_fd(), EPOLLIN, [this](uint32_t) { OnListener(); },
      &listener_);
}

void ControlEndpoint::Answer(Id id, const ControlAnswer& answer) {
  // The watch is dropped only when the socket reports true; otherwise it stays, and OnReady
  // carries the exchange on.
  if (socket_ && socket_->Answer(id, answer)) exchanges_.erase(id);
}

std::optional<ControlEndpoint::Clock::time_point>
ControlEndpoint::NextDeadline() const {
  return socket_ ? socket_->NextDeadline() : std::nullopt;
}

void ControlEndpoint::Expire(Clock::time_point now) {
  // Null until Open has made the socket, so the loop may call this regardless.
  if (!socket_) return;
  for (Id id : socket_->Expire(now)) exchanges_.erase(id);
}

void ControlEndpoint::OnListener() {
  for (Id id : socket_->Accept(Clock::now())) Watch(id);
}

void ControlEndpoint::Watch(Id id) {
  // Edge-triggered, both ways at once: OnReady does all the socket
  // allows each time, so the watch never changes.
  Channel& channel = exchanges_[id];
  Status s = poller_->Add(
      socket_->fd(id), EPOLLIN | EPOLLOUT | EPOLLET,
      [this, id](uint32_t) { OnReady(id); }, &channel);
  if (!s.ok()) {
    Log("control: " + s.message());
    Answer(id, ControlAnswer{{}, s});
    return;
  }
  OnReady(id);  // the command may have come with the connection
}

void ControlEndpoint::OnReady(Id id) {
  ControlSocket::Event event = socket_->OnReady(id);
  switch (event.kind) {
    case ControlSocket::Event::kNothing:
      return;
    case ControlSocket::Event::kClosed:
      exchanges_.erase(id);  // its channel, run by now, goes after the round
      return;
    case ControlSocket::Event::kCommand: {
      ControlCommand command;
      Status s = ParseControlCommand(event.line, &command);
      if (!s.ok()) {
        // A line that does not parse is answered with its error and never reaches the handler.
        Answer(id, ControlAnswer{{}, s});
      } else if (std::optional<ControlAnswer> a = handler_(id, command)) {
        Answer(id, *a);
      }
      return;
    }
  }
}
