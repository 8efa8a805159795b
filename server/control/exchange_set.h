#ifndef CHAT_SERVER_CONTROL_EXCHANGE_SET_H_
#define CHAT_SERVER_CONTROL_EXCHANGE_SET_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/unique_fd.h"

/// Short connections that each carry one request and one answer (a
/// control client's command line, a scraper's HTTP request), on
/// non-blocking sockets that the server's loop watches. Each is bounded:
/// in the size of its request, in time from its arrival to the end of its
/// answer, and in number, so that a client that sends garbage or never
/// finishes cannot hold anything up.
///
/// Driving it: register `fd(id)` once for EPOLLIN | EPOLLOUT | EPOLLET
/// (OnReady reads and writes until the socket would block), or, with
/// level-triggered polling, for exactly PollEvents(id), updated after
/// every call (it is 0 while a request waits for its answer: bytes sent
/// after a request are never read, and would wake a level-triggered wait
/// without end). Call OnReady(id) when it is ready, Expire() at
/// NextDeadline(). An exchange closes its descriptor itself and says so
/// (OnReady's kClosed, Answer's true, Expire's list), so that the loop
/// forgets the id then; closing also takes it out of epoll.
class ExchangeSet {
 public:
  using Clock = std::chrono::steady_clock;
  using Id = uint64_t;

  struct Limits {
    size_t max_request = 4096;  ///< bytes up to and with the end mark
    size_t max_open = 4;
    Clock::duration deadline = std::chrono::seconds(5);
    /// Where a request ends in what has arrived: the length of the
    /// request with its end mark, or 0 while it is not whole.
    size_t (*request_end)(std::string_view received) = nullptr;
  };

  explicit ExchangeSet(Limits limits) : limits_(limits) {}

  /// Whether another connection would be over the limit.
  bool full() const { return open_.size() >= limits_.max_open; }
  size_t size() const { return open_.size(); }

  /// Takes a connected non-blocking socket, its deadline counted from
  /// `now`. The caller checks full() first.
  Id Add(UniqueFd socket, Clock::time_point now);

  int fd(Id id) const;
  /// POLLIN while the request is read, POLLOUT while the answer is sent.
  short PollEvents(Id id) const;

  struct Step {
    enum Kind {
      kNothing,  ///< nothing more to do now
      kRequest,  ///< `request` is whole (with its end mark); answer it
      kTooLong,  ///< over the limit and still not whole; answer it
      kClosed,   ///< the peer went, or the answer is out: forget the id
    } kind = kNothing;
    std::string request;
  };
  /// Does what the socket allows now: reads until the request is whole
  /// or the socket is drained, or sends more of the answer. After a
  /// request, bytes that follow it are not read.
  Step OnReady(Id id);

  /// Sends `answer` on `id` and closes it once it is out. True when that
  /// happened at once (the id is then forgotten).
  bool Answer(Id id, std::string answer);

  /// Closes the exchanges past their deadline, sending each `farewell`
  /// if the socket takes it at once, and returns their ids.
  std::vector<Id> Expire(Clock::time_point now, std::string_view farewell);
  std::optional<Clock::time_point> NextDeadline() const;

  /// Sends `text` if the socket takes it at once, then closes it: for a
  /// connection turned away before it was added.
  static void Refuse(UniqueFd socket, std::string_view text);

 private:
  struct Exchange {
    UniqueFd socket;
    Clock::time_point deadline;
    std::string received;
    bool answering = false;
    std::string answer;
    size_t sent = 0;
  };
  // Sends what the socket takes of the answer; true when all is out or
  // the peer has gone, and the exchange is closed.
  bool SendMore(Id id, Exchange* exchange);

  Limits limits_;
  Id next_id_ = 1;
  std::map<Id, Exchange> open_;
};

#endif  // CHAT_SERVER_CONTROL_EXCHANGE_SET_H_
