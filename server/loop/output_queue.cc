/*
 * Keeps the queue's byte and cost counts in step with its pieces as they are added, sent in part
 * or dropped; a piece's extra cost stays until the whole piece has gone.
 */
#include "server/loop/output_queue.h"

#include <utility>

#include "server/rules/output_memory.h"

size_t OutputQueue::Extra(const OutputPiece& p) {
  return OutputMemory::kEntryCost + p.owed;
}

void OutputQueue::Append(OutputPiece piece) {
  bytes_ += piece.size;
  cost_ += piece.size + Extra(piece);
  // Only a real piece moves to the deque, so an empty last_ means an empty queue.
  if (last_.text) pieces_.push_back(std::move(last_));
  last_ = std::move(piece);
}

void OutputQueue::Push(Message message) {
  if (message->empty()) return;
  size_t size = message->size();
  Append({std::move(message), 0, size, 0});
}

void OutputQueue::PushPiece(const Message& shared, size_t offset, size_t size) {
  if (size == 0) return;
  size_t owed = 0;
  // After bytes 0 to 10, a piece at 20 owes the 10 between.
  if (last_.text == shared && offset > last_.offset + last_.size) {
    owed = offset - (last_.offset + last_.size);
  }
  Append({shared, offset, size, owed});
}

// `n` must not exceed bytes().
void OutputQueue::Consume(size_t n) {
  bytes_ -= n;
  cost_ -= n;
  while (n > 0) {
    OutputPiece& front = pieces_.empty() ? last_ : pieces_.front();
    if (n < front.size) {
      // Offset and size shift together, so the end stays put and Extend() can still grow the
      // piece.
      front.offset += n;
      front.size -= n;
      begun_ = true;
      return;
    }
    n -= front.size;
    cost_ -= Extra(front);
    begun_ = false;
    if (pieces_.empty()) {
      last_ = OutputPiece();
    } else {
      pieces_.pop_front();
    }
  }
}

void OutputQueue::DropAllButBegun() {
  if (empty()) return;
  if (begun_) {
    // The first piece stays, as the last one.
    OutputPiece first =
        pieces_.empty() ? std::move(last_) : std::move(pieces_.front());
    // Index 0 has been moved out and stays counted.
    for (size_t i = pieces_.empty() ? 0 : 1; i < pieces_.size(); ++i) {
      bytes_ -= pieces_[i].size;
      cost_ -= pieces_[i].size + Extra(pieces_[i]);
    }
    if (!pieces_.empty() && last_.text) {
      bytes_ -= last_.size;
      cost_ -= last_.size + Extra(last_);
    }
    pieces_ = std::deque<OutputPiece>();
    last_ = std::move(first);
    return;
  }
  bytes_ = 0;
  cost_ = 0;
  pieces_ = std::deque<OutputPiece>();
  last_ = OutputPiece();
}
