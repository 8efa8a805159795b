/*
 * Runs OutputQueue through short scripts of steps and compares what is left with the expected
 * text, piece count and cost. Each case starts with a fresh queue and fresh texts, and is checked
 * only after its last step.
 */
#include "server/loop/output_queue.h"

#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "server/rules/output_memory.h"

namespace {

// Expected costs are written in terms of this, so the cases hold whatever an entry costs.
constexpr size_t kEntry = OutputMemory::kEntryCost;

// What a queue is told, step by step: a message of its own, a stretch of
// the round's shared text, or bytes gone out.
struct Step {
  // The op decides which of the other fields are read; kDrop reads none.
  enum Op { kOwn, kShared, kOtherText, kConsume, kDrop } op;
  std::string text;             // kOwn
  size_t offset = 0, size = 0;  // kShared, kOtherText; size for kConsume
};

Step Own(std::string text) { return {Step::kOwn, std::move(text)}; }
Step Shared(size_t offset, size_t size) {
  return {Step::kShared, "", offset, size};
}
Step OtherText(size_t offset, size_t size) {
  return {Step::kOtherText, "", offset, size};
}
// The count travels in `size`; the offset is unused.
Step Gone(size_t n) { return {Step::kConsume, "", 0, n}; }
Step Drop() { return {Step::kDrop, "", 0, 0}; }

// Every byte the queue would send, in order.
std::string Waiting(const OutputQueue& q) {
  // Walks the pieces by index, so it also checks that operator[] puts the last piece after those
  // in the deque.
  std::string s;
  for (size_t i = 0; i < q.size(); ++i) s.append(q[i].data(), q[i].size);
  return s;
}

TEST(OutputQueue, PiecesBytesAndCost) {
  struct Case {
    std::string what;
    std::vector<Step> steps;
    std::string waiting;
    size_t pieces;
    size_t cost;
  };
  // The round's text: three lines of ten bytes; the last round's, apart.
  const std::string round = "0123456789abcdefghijABCDEFGHIJ";
  // In the skipped-line case the second piece starts at 20 where the first ended at 10: 20 bytes
  // sent, 10 owed and two entries. In the partly sent case, 12 of 14 bytes finish the first piece
  // and two bytes of "who\n", which leaves "o\n" and one entry.
  const std::vector<Case> cases = {
      {"a message of its own", {Own("hello\n")}, "hello\n", 1, 6 + kEntry},
      {"an empty message is nothing", {Own("")}, "", 0, 0},
      {"lines that follow each other grow one piece",
       {Shared(0, 10), Shared(10, 10), Shared(20, 10)},
       round,
       1,
       30 + kEntry},
      {"a line skipped (its own) is paid for, in a piece after it",
       {Shared(0, 10), Shared(20, 10)},
       "0123456789ABCDEFGHIJ",
       2,
       20 + 10 + 2 * kEntry},
      {"the first piece in a text owes nothing before it",
       {Shared(20, 10)},
       "ABCDEFGHIJ",
       1,
       10 + kEntry},
      {"a message between keeps the order, and the next line a piece",
       {Shared(0, 10), Own("who\n"), Shared(10, 10)},
       "0123456789who\nabcdefghij",
       3,
       24 + 3 * kEntry},
      {"another round's text is another piece",
       {OtherText(0, 10), Shared(0, 10)},
       "0123456789"
       "0123456789",
       2,
       20 + 2 * kEntry},
      {"what has gone leaves the books, piece by piece",
       {Shared(0, 10), Own("who\n"), Gone(12)},
       "o\n",
       1,
       2 + kEntry},
      {"a piece begun still grows with the next line",
       {Shared(0, 10), Gone(4), Shared(10, 10)},
       "456789abcdefghij",
       1,
       16 + kEntry},
      {"dropped, but for the piece begun",
       {Shared(0, 10), Own("who\n"), Gone(3), Drop()},
       "3456789",
       1,
       7 + kEntry},
      {"dropped, all of it when nothing is begun",
       {Shared(0, 10), Own("who\n"), Drop()},
       "",
       0,
       0},
      {"everything gone costs nothing, what was owed too",
       {Shared(0, 10), Shared(20, 10), Gone(20)},
       "",
       0,
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Message text = MakeMessage(round);
    // Reads the same as `text` but is a Message of its own, standing for another round.
    Message other = MakeMessage(round);
    OutputQueue q;
    for (const Step& s : c.steps) {
      switch (s.op) {
        case Step::kOwn:
          q.Push(MakeMessage(s.text));
          break;
        case Step::kShared:
          q.PushShared(text, s.offset, s.size);
          break;
        case Step::kOtherText:
          q.PushShared(other, s.offset, s.size);
          break;
        case Step::kConsume:
          q.Consume(s.size);
          break;
        case Step::kDrop:
          q.DropAllButBegun();
          break;
      }
    }
    EXPECT_EQ(Waiting(q), c.waiting);
    // The byte count is kept apart from the pieces, so it is checked against the text they really
    // hold.
    EXPECT_EQ(q.bytes(), c.waiting.size());
    EXPECT_EQ(q.size(), c.pieces);
    EXPECT_EQ(q.cost(), c.cost);
  }
}

}  // namespace
