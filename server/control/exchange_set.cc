#include "server/control/exchange_set.h"

#include <errno.h>
#include <poll.h>
#include <sys/uio.h>

#include <utility>

#include "base/fd_io.h"
#include "server/loop/socket_io.h"

namespace {

// Takes in what the peer sent past its request before closing: a socket
// closed with unread bytes resets the connection, and a reset can take
// the answer with it before the peer has read it.
void DrainAndClose(UniqueFd socket) {
  char buffer[4096];
  for (int i = 0; i < 16; ++i) {
    if (ReadSome(socket.get(), buffer, sizeof buffer) <= 0) break;
  }
}

}  // namespace

ExchangeSet::Id ExchangeSet::Add(UniqueFd socket, Clock::time_point now) {
  Id id = next_id_++;
  Exchange exchange;
  exchange.socket = std::move(socket);
  exchange.deadline = now + limits_.deadline;
  open_.emplace(id, std::move(exchange));
  return id;
}

int ExchangeSet::fd(Id id) const {
  auto it = open_.find(id);
  return it == open_.end() ? -1 : it->second.socket.get();
}

short ExchangeSet::PollEvents(Id id) const {
  auto it = open_.find(id);
  if (it == open_.end()) return 0;
  if (!it->second.answering) return POLLIN;
  // Between a request and its answer, nothing is awaited from the socket.
  return it->second.sent < it->second.answer.size() ? POLLOUT : 0;
}

ExchangeSet::Step ExchangeSet::OnReady(Id id) {
  Step step;
  auto it = open_.find(id);
  if (it == open_.end()) return step;
  Exchange& exchange = it->second;
  if (exchange.answering) {
    if (exchange.sent < exchange.answer.size() && SendMore(id, &exchange)) {
      step.kind = Step::kClosed;
    }
    return step;
  }
  // Reading stops at the limit: what is past it is never taken in.
  while (exchange.received.size() < limits_.max_request) {
    char buffer[1024];
    size_t room = limits_.max_request - exchange.received.size();
    ssize_t n = ReadSome(exchange.socket.get(), buffer,
                         room < sizeof buffer ? room : sizeof buffer);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return step;
    if (n <= 0) {  // gone, or broken: nobody is left to answer
      open_.erase(it);
      step.kind = Step::kClosed;
      return step;
    }
    exchange.received.append(buffer, static_cast<size_t>(n));
    if (size_t end = limits_.request_end(exchange.received); end != 0) {
      step.kind = Step::kRequest;
      step.request = exchange.received.substr(0, end);
      exchange.received.clear();
      exchange.answering = true;  // no further reads
      return step;
    }
  }
  step.kind = Step::kTooLong;
  exchange.answering = true;
  return step;
}

bool ExchangeSet::Answer(Id id, std::string answer) {
  auto it = open_.find(id);
  if (it == open_.end()) return true;
  it->second.answering = true;
  it->second.answer = std::move(answer);
  it->second.sent = 0;
  return SendMore(id, &it->second);
}

bool ExchangeSet::SendMore(Id id, Exchange* exchange) {
  while (exchange->sent < exchange->answer.size()) {
    iovec piece{exchange->answer.data() + exchange->sent,
                exchange->answer.size() - exchange->sent};
    ssize_t n = SendVector(exchange->socket.get(), &piece, 1);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return false;
    if (n < 0) break;  // the peer has gone: the answer goes nowhere
    exchange->sent += static_cast<size_t>(n);
  }
  DrainAndClose(std::move(exchange->socket));
  open_.erase(id);
  return true;
}

std::vector<ExchangeSet::Id> ExchangeSet::Expire(Clock::time_point now,
                                                 std::string_view farewell) {
  std::vector<Id> gone;
  for (auto it = open_.begin(); it != open_.end();) {
    if (it->second.deadline > now) {
      ++it;
      continue;
    }
    // Only a client still sending hears why; one that is not reading its
    // answer would not.
    if (!it->second.answering) Refuse(std::move(it->second.socket), farewell);
    gone.push_back(it->first);
    it = open_.erase(it);
  }
  return gone;
}

std::optional<ExchangeSet::Clock::time_point> ExchangeSet::NextDeadline()
    const {
  std::optional<Clock::time_point> next;
  for (const auto& [id, exchange] : open_) {
    if (!next || exchange.deadline < *next) next = exchange.deadline;
  }
  return next;
}

void ExchangeSet::Refuse(UniqueFd socket, std::string_view text) {
  iovec piece{const_cast<char*>(text.data()), text.size()};
  if (!text.empty()) (void)SendVector(socket.get(), &piece, 1);
  DrainAndClose(std::move(socket));
}
