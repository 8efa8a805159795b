#include "server/loop/output_queue.h"

#include <utility>

#include "server/rules/output_memory.h"

size_t OutputQueue::Extra(const OutputPiece& p) {
  return OutputMemory::kEntryCost + p.owed;
}

void OutputQueue::Push(Message message) {
  if (message->empty()) return;
  size_t size = message->size();
  pieces_.push_back({std::move(message), 0, size, 0});
  bytes_ += size;
  cost_ += OutputMemory::Cost(size);
}

void OutputQueue::PushShared(const Message& shared, size_t offset,
                             size_t size) {
  if (size == 0) return;
  bytes_ += size;
  cost_ += size;
  if (!pieces_.empty() && pieces_.back().text == shared) {
    OutputPiece& last = pieces_.back();
    size_t end = last.offset + last.size;
    if (end == offset) {  // the usual case: the next line of the round
      last.size += size;
      return;
    }
    size_t owed = offset > end ? offset - end : 0;
    pieces_.push_back({shared, offset, size, owed});
    cost_ += Extra(pieces_.back());
    return;
  }
  pieces_.push_back({shared, offset, size, 0});
  cost_ += Extra(pieces_.back());
}

void OutputQueue::Consume(size_t n) {
  bytes_ -= n;
  cost_ -= n;
  while (n > 0) {
    OutputPiece& front = pieces_.front();
    if (n < front.size) {
      front.offset += n;
      front.size -= n;
      begun_ = true;
      return;
    }
    n -= front.size;
    cost_ -= Extra(front);
    pieces_.pop_front();
    begun_ = false;
  }
}

void OutputQueue::DropAllButBegun() {
  size_t keep = begun_ ? 1 : 0;
  if (pieces_.size() <= keep) return;
  for (size_t i = keep; i < pieces_.size(); ++i) {
    bytes_ -= pieces_[i].size;
    cost_ -= pieces_[i].size + Extra(pieces_[i]);
  }
  pieces_.erase(pieces_.begin() + static_cast<std::ptrdiff_t>(keep),
                pieces_.end());
  pieces_.shrink_to_fit();
}
