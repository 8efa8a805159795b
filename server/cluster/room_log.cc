#include "server/cluster/room_log.h"

#include <algorithm>

RoomLog::RoomLog(uint64_t back, uint64_t batch)
    : back_(std::max<uint64_t>(back, 1)),
      batch_(std::max<uint64_t>(batch, 1)) {}

RoomLog::Read RoomLog::Connected() {
  connected_ = true;
  reading_ = true;
  rung_ = 0;
  // The first time, only the senders' numbers of the last entries are
  // taken: what came before us is not ours to deliver.
  if (epoch_.empty()) return Read{"", 0, back_};
  return Next(last_ + 1 > back_ ? last_ + 1 - back_ : 1);
}

void RoomLog::Lost() {
  connected_ = false;
  reading_ = false;
  rung_ = 0;
}

RoomLog::Step RoomLog::Rung(std::string_view epoch, uint64_t first,
                            const std::vector<std::string_view>& messages) {
  Step step;
  if (!connected_ || messages.empty() || first == 0) return step;
  uint64_t last = first + messages.size() - 1;
  if (reading_) {
    rung_ = std::max(rung_, last);
    return step;
  }
  if (epoch != epoch_ || first > last_ + 1) {
    // A hole: what is between is read, in order, before this.
    reading_ = true;
    rung_ = last;
    step.read = Next(last_ + 1);
    return step;
  }
  for (uint64_t at = first; at <= last; ++at) {
    if (at <= last_) continue;
    last_ = at;
    Envelope e;
    if (ParseEnvelope(messages[at - first], &e) && Fresh(e)) {
      step.fresh.push_back(std::move(e));
    }
  }
  return step;
}

RoomLog::Step RoomLog::Answer(const std::string& epoch, uint64_t head,
                              uint64_t from,
                              const std::vector<Entry>& entries) {
  Step step;
  reading_ = false;
  bool first = epoch_.empty();
  if (first) {
    epoch_ = epoch;
  } else if (epoch != epoch_) {
    // Redis lost the log we knew (restarted empty): this one is new.
    step.missed = true;
    step.why = "a new log, " + epoch + ", instead of " + epoch_;
    epoch_ = epoch;
    last_ = 0;
  } else {
    uint64_t oldest = entries.empty() ? head + 1 : entries.front().at;
    // Entries after our place were trimmed before we could read them.
    if (oldest > std::max(from, last_ + 1) && head > last_) {
      step.missed = true;
      step.why = "entries " + std::to_string(last_ + 1) + " to " +
                 std::to_string(oldest - 1) + " trimmed before we read them";
    }
  }
  for (const Entry& entry : entries) {
    Envelope e;
    if (ParseEnvelope(entry.message, &e) && Fresh(e) && !first) {
      step.fresh.push_back(std::move(e));
    }
    last_ = entry.at;
  }
  // Nothing read: the log ends at `head`, lower than our place if a
  // new primary lacks the last entries.
  if (entries.empty() || first) last_ = head;
  // A read takes so many entries at most: the rest is read next.
  if (last_ < head || rung_ > last_) {
    reading_ = true;
    step.read = Next(last_ + 1);
  }
  rung_ = 0;
  return step;
}

std::optional<Envelope> RoomLog::Unordered(std::string_view message) {
  Envelope e;
  if (!ParseEnvelope(message, &e) || !Fresh(e)) return std::nullopt;
  return e;
}

bool RoomLog::Fresh(const Envelope& e) {
  uint64_t& seen = delivered_[e.token];
  if (e.seq <= seen) return false;
  seen = e.seq;
  return true;
}

RoomLog::Read RoomLog::Next(uint64_t from) const {
  return Read{epoch_, from, back_ + batch_};
}
