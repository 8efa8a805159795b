/*
 * Decides when to connect to Redis, when to drop the link and when to wait, from times the caller
 * passes in. Connecting, Up and Down move the state; Check and NextCheck only read it and must
 * agree on the same limits. attempt_at_ has two meanings: the start of the running attempt while
 * connecting, the time of the next one while down.
 */
#include "server/cluster/link_liveness.h"

#include <algorithm>
#include <utility>

namespace {

std::string Millis(ClusterTiming::ms d) {
  return std::to_string(d.count()) + " ms";
}

}  // namespace

LinkLiveness::LinkLiveness(ClusterTiming timing,
                           std::function<uint64_t(uint64_t)> random)
    : timing_(timing), random_(std::move(random)) {
  // Calling an empty std::function would throw in Down; always 0 gives the shortest wait, half the
  // back-off.
  if (!random_) random_ = [](uint64_t) { return 0; };
}

void LinkLiveness::Connecting(Clock::time_point now) {
  state_ = State::kConnecting;
  attempt_at_ = now;  // the attempt's start, for its time limit
}

std::string LinkLiveness::Up(Clock::time_point now) {
  state_ = State::kUp;
  backoff_ = ClusterTiming::ms(0);
  // The silence is counted from the connection on; an older time here could make Check drop the
  // fresh link at once.
  own_seen_ = now;
  std::string log =
      outage_logged_ ? "redis: connected again" : "redis: connected";
  outage_logged_ = false;
  return log;
}

bool LinkLiveness::Down(Clock::time_point now, const std::string& why,
                        std::string* log, bool every_time) {
  log->clear();
  // Leaves before the back-off is touched, so a second report of one failure neither doubles the
  // wait nor moves the attempt.
  if (state_ == State::kDown) return false;
  if (!outage_logged_ || every_time) {
    *log = "redis: " + why + "; serving local users only, reconnecting";
    outage_logged_ = true;
  }
  state_ = State::kDown;
  // Capped exponential backoff with jitter, so that nodes cut off
  // together do not all come back in the same instant.
  backoff_ = backoff_ == ClusterTiming::ms(0)
                 ? timing_.backoff_min
                 : std::min(backoff_ * 2, timing_.backoff_max);
  // With a back-off of 400 ms, half is 200 and random_(201) gives 0 to 200, so the wait is 200 to
  // 400 ms.
  uint64_t half = static_cast<uint64_t>(backoff_.count()) / 2;
  attempt_at_ = now + ClusterTiming::ms(half + random_(half + 1));
  return true;
}

LinkLiveness::Due LinkLiveness::Check(Clock::time_point now) const {
  switch (state_) {
    case State::kDown:
      if (now >= attempt_at_) return {Due::kConnect, ""};
      break;
    case State::kConnecting:
      // A Redis that accepts but never answers (stopped) must not keep
      // us waiting for ever.
      if (now - attempt_at_ > timing_.silence) {
        return {Due::kDrop, "no answer within " + Millis(timing_.silence)};
      }
      break;
    case State::kUp:
      if (now - own_seen_ > timing_.silence) {
        return {Due::kDrop, "our heartbeat did not come back within " +
                                Millis(timing_.silence)};
      }
      break;
  }
  return {};
}

LinkLiveness::Clock::time_point LinkLiveness::NextCheck() const {
  switch (state_) {
    case State::kDown:
      return attempt_at_;
    case State::kConnecting:
      // Check drops only when more than the silence has passed, so the first millisecond that can
      // matter is one later; without it a caller would wake too early and find nothing to do.
      return attempt_at_ + timing_.silence + ClusterTiming::ms(1);
    case State::kUp:
      break;
  }
  return own_seen_ + timing_.silence + ClusterTiming::ms(1);
}
