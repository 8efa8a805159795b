#include "server/cluster/outbox.h"

#include <algorithm>
#include <iterator>
#include <utility>

Outbox::Outbox(Limits limits) : limits_(limits) {}

bool Outbox::Sent(Line line, uint64_t seq, std::string message) {
  if (unseen_ >= limits_.kept) return false;
  Push({std::move(line), State::kSent, seq, std::move(message), {}});
  return true;
}

bool Outbox::Wait(Line line, Clock::time_point now) {
  if (waiting_ >= limits_.waiting || unseen_ >= limits_.kept) return false;
  Push({std::move(line), State::kWaiting, 0, "", now + limits_.wait});
  ++waiting_;
  return true;
}

void Outbox::Push(Held held) {
  lines_.push_back(std::move(held));
  ++unseen_;
  // Lines back make room first.
  while (lines_.size() > limits_.kept && lines_.front().state == State::kBack) {
    lines_.pop_front();
  }
}

void Outbox::Lost(Clock::time_point now) {
  for (Held& h : lines_) {
    if (h.state != State::kSent) continue;
    h.state = State::kWaiting;
    h.until = now + limits_.wait;
    ++waiting_;
  }
}

std::vector<std::string> Outbox::Resend(Clock::time_point now,
                                        const Seal& seal) {
  std::vector<std::string> messages;
  for (Held& h : lines_) {
    if (h.state == State::kWaiting) {
      if (h.seq == 0) h.message = seal(h.line, &h.seq);
      h.state = State::kSent;
      --waiting_;
    } else if (h.state == State::kBack) {
      h.until = now + limits_.keep;
    }
    messages.push_back(h.message);
  }
  return messages;
}

std::vector<Outbox::Line> Outbox::Back(uint64_t seq, Clock::time_point now) {
  // While the link is up nothing waits, and the lines are in the order
  // of their numbers. Ours come back in that order; one that never does
  // (Redis took it for one it had) is back as well once a later one is:
  // those on their way are just before the first with a higher number.
  auto end =
      std::partition_point(lines_.begin(), lines_.end(), [seq](const Held& h) {
        return h.state != State::kWaiting && h.seq <= seq;
      });
  auto begin = end;
  while (begin != lines_.begin() && std::prev(begin)->state == State::kSent) {
    --begin;
  }
  std::vector<Line> lines;
  for (auto it = begin; it != end; ++it) {
    it->state = State::kBack;
    it->until = now + limits_.keep;
    --unseen_;
    lines.push_back(it->line);
  }
  return lines;
}

std::vector<Outbox::Line> Outbox::Expire(Clock::time_point now, bool up) {
  std::vector<Line> expired;
  std::deque<Held> kept;
  for (Held& h : lines_) {
    if (h.state == State::kWaiting && now >= h.until) {
      expired.push_back(std::move(h.line));
      --waiting_;
      --unseen_;
    } else if (!(up && h.state == State::kBack && now >= h.until)) {
      kept.push_back(std::move(h));
    }
  }
  lines_.swap(kept);
  return expired;
}

std::optional<Outbox::Clock::time_point> Outbox::NextExpiry() const {
  // Lines wait only at the end, the earliest bound first; lines back are
  // forgotten at the next call of Expire(), whenever it comes.
  if (waiting_ == 0) return std::nullopt;
  return lines_[lines_.size() - waiting_].until;
}
