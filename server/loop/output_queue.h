#ifndef CHAT_SERVER_LOOP_OUTPUT_QUEUE_H_
#define CHAT_SERVER_LOOP_OUTPUT_QUEUE_H_

#include <cstddef>
#include <deque>
#include <memory>
#include <string>

#include "server/rules/outgoing.h"

/// A stretch of bytes waiting to go to one connection: a message of its
/// own, or lines of a round's text that every recipient shares.
struct OutputPiece {
  Message text;  ///< what holds the bytes, kept alive by the piece
  size_t offset = 0;
  size_t size = 0;
  /// Bytes of `text` before this piece that the queue pays for too,
  /// though they are not for it (see PushShared()).
  size_t owed = 0;
  const char* data() const { return text->data() + offset; }
};

/// The output waiting for one connection, in order, as pieces, and what
/// it costs in the server's books (OutputMemory): every piece its bytes
/// and one entry. Lines of a round's shared text that follow each other
/// for this connection grow one piece, so a recipient's share of a round
/// is a piece or two however many lines it holds, sent in one system
/// call, with no count of references raised per line. The last piece is
/// kept in the queue itself, not in its deque, so that growing it
/// touches no memory but the connection's.
class OutputQueue {
 public:
  bool empty() const { return !last_.text; }
  size_t size() const { return pieces_.size() + (last_.text ? 1 : 0); }
  const OutputPiece& operator[](size_t i) const {
    return i < pieces_.size() ? pieces_[i] : last_;
  }
  /// Bytes waiting, and what they cost.
  size_t bytes() const { return bytes_; }
  size_t cost() const { return cost_; }

  /// Appends `message`, a piece of its own.
  void Push(Message message);
  /// Appends bytes [`offset`, `offset` + `size`) of `shared`, a text that
  /// only grows while pieces point into it. When the last piece ends in
  /// the same text, the bytes between, if any (lines this connection is
  /// not sent, its own among them), are counted too: what the queue
  /// holds alive is what it pays for, up to its last piece.
  void PushShared(const Message& shared, size_t offset, size_t size) {
    if (!Extend(shared, offset, size)) PushPiece(shared, offset, size);
  }
  /// The usual case of PushShared(), inline: the next line of the round
  /// grows the last piece. False when it does not follow it.
  bool Extend(const Message& shared, size_t offset, size_t size) {
    if (last_.text != shared || last_.offset + last_.size != offset) {
      return false;
    }
    last_.size += size;
    bytes_ += size;
    cost_ += size;
    return true;
  }

  /// The first `n` bytes have gone.
  void Consume(size_t n);
  /// Whether the first piece has gone in part: it must be finished, or
  /// the line it holds is garbled.
  bool begun() const { return begun_; }
  /// Drops every piece but one begun.
  void DropAllButBegun();

 private:
  /// PushShared() into a piece of its own.
  void PushPiece(const Message& shared, size_t offset, size_t size);
  /// Makes `piece` the last one.
  void Append(OutputPiece piece);
  /// What a piece costs on top of its bytes.
  static size_t Extra(const OutputPiece& p);

  // The last piece and the counts first: growing it touches them alone.
  OutputPiece last_;  // empty text: no piece at all
  size_t bytes_ = 0;
  size_t cost_ = 0;
  bool begun_ = false;
  std::deque<OutputPiece> pieces_;  // all but the last
};

#endif  // CHAT_SERVER_LOOP_OUTPUT_QUEUE_H_
