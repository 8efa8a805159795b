#ifndef CHAT_TESTSUPPORT_LOOP_DRIVER_H_
#define CHAT_TESTSUPPORT_LOOP_DRIVER_H_

#include <errno.h>
#include <poll.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <vector>

#include "base/fd_io.h"
#include "gtest/gtest.h"

/// Drives a unit the server's loop would drive (the control socket, the
/// metrics responder) with poll(): its listener's arrivals accepted, its
/// connections' readiness handed to `ready`, which says whether to stop
/// (and forgets a connection by calling Forget()).
template <typename Unit>
class LoopDriver {
 public:
  using Clock = std::chrono::steady_clock;
  using Id = typename Unit::Id;

  explicit LoopDriver(Unit* unit) : unit_(unit) {}

  /// Polls for up to `limit`, until `ready(id)` returns true.
  void Run(std::chrono::milliseconds limit,
           const std::function<bool(Id)>& ready) {
    auto until = Clock::now() + limit;
    while (Clock::now() < until) {
      std::vector<pollfd> fds{{unit_->listen_fd(), POLLIN, 0}};
      std::vector<Id> ids;
      for (Id id : open_) {
        fds.push_back({unit_->fd(id), unit_->PollEvents(id), 0});
        ids.push_back(id);
      }
      auto step = Clock::now() + std::chrono::milliseconds(20);
      if (PollUntil(fds.data(), fds.size(), step < until ? step : until) < 0) {
        ADD_FAILURE() << "poll: " << std::strerror(errno);
        return;
      }
      if (fds[0].revents) {
        for (Id id : unit_->Accept(Clock::now())) open_.push_back(id);
      }
      for (size_t i = 1; i < fds.size(); ++i) {
        if (fds[i].revents && ready(ids[i - 1])) return;
      }
    }
  }

  void Forget(Id id) { std::erase(open_, id); }
  size_t open() const { return open_.size(); }

 private:
  Unit* unit_;
  std::vector<Id> open_;
};

#endif  // CHAT_TESTSUPPORT_LOOP_DRIVER_H_
