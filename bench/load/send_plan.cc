#include "bench/load/send_plan.h"

#include <algorithm>
#include <cmath>

SendPlan SendPlan::Windowed(int senders, int64_t fanout, int64_t window) {
  SendPlan plan;
  plan.senders_ = senders;
  plan.fanout_ = fanout < 1 ? 1 : fanout;
  plan.window_ = window;
  plan.sent_.assign(static_cast<size_t>(senders), 0);
  plan.delivered_.assign(static_cast<size_t>(senders), 0);
  return plan;
}

SendPlan SendPlan::Paced(int senders, double per_second,
                         Clock::time_point start) {
  SendPlan plan;
  plan.paced_ = true;
  plan.senders_ = senders;
  plan.per_second_ = per_second;
  plan.start_ = start;
  plan.sent_.assign(static_cast<size_t>(senders), 0);
  plan.delivered_.assign(static_cast<size_t>(senders), 0);
  return plan;
}

SendPlan::Clock::time_point SendPlan::DueAt(int64_t index) const {
  // From the start each time, so that rounding never accumulates.
  auto ns = std::llround(static_cast<double>(index) * 1e9 / per_second_);
  return start_ + std::chrono::nanoseconds(ns);
}

void SendPlan::Next(Clock::time_point now, std::vector<Send>* out) {
  if (senders_ <= 0) return;
  if (paced_) {
    while (DueAt(total_sent_) <= now) {
      int sender = static_cast<int>(total_sent_ % senders_);
      out->push_back({sender, DueAt(total_sent_)});
      ++sent_[static_cast<size_t>(sender)];
      ++total_sent_;
    }
    return;
  }
  // Round robin, one probe per sender a pass, so that the window fills
  // evenly.
  for (bool any = true; any;) {
    any = false;
    for (int s = 0; s < senders_; ++s) {
      size_t i = static_cast<size_t>(s);
      if ((sent_[i] + 1) * fanout_ - delivered_[i] <= window_ * fanout_) {
        out->push_back({s, now});
        ++sent_[i];
        ++total_sent_;
        any = true;
      }
    }
  }
}

void SendPlan::Delivered(int sender, int64_t count) {
  if (sender < 0 || sender >= senders_) return;
  size_t i = static_cast<size_t>(sender);
  // Deliveries beyond what was sent (duplicates) must not open the window
  // for probes not yet sent.
  delivered_[i] = std::min(delivered_[i] + count, sent_[i] * fanout_);
}

SendPlan::Clock::time_point SendPlan::Wake() const {
  if (!paced_) return Clock::time_point::max();
  return DueAt(total_sent_);
}
