/*
 * Drives a connection over a scripted transport and checks the phase, next step and epoll mask it
 * ends up with, then follows the cost of its output through a partial send and a drop. A case
 * feeds bytes with Read() and handles lines with Turn(); the loop after the table compares the
 * outcome with the row. Time is the fixture's own `now`, moved by hand, so budgets refill without
 * sleeping. The connection owns the transport, and the fixture keeps a plain pointer to it so that
 * a case can change it midway.
 */
#include "server/loop/user_connection.h"

#include <gtest/gtest.h>
#include <sys/epoll.h>
#include <sys/socket.h>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "server/loop/poller.h"

namespace {

using namespace std::chrono_literals;
using Clock = UserConnection::Clock;

// A transport that reads what the case says, handshakes when told to,
// and takes all output at once.
class FakeTransport : public Transport {
 public:
  std::deque<std::pair<Outcome, std::string>> reads;
  bool shaking = false;
  bool pending = false;

  bool handshaking() const override { return shaking; }
  Outcome Handshake() override {
    shaking = false;
    return kOk;
  }
  Outcome Read(char* buffer, size_t size, size_t* got) override {
    *got = 0;
    // With the script used up, the transport acts like a socket that has nothing to give yet.
    if (reads.empty()) return kBlocked;
    auto [outcome, bytes] = reads.front();
    // The whole chunk goes even if it is longer than `size`, so a scripted read has to fit the
    // fixture's 4096-byte buffer.
    reads.pop_front();
    *got = std::min(size, bytes.size());
    bytes.copy(buffer, *got);
    return outcome;
  }
  bool HasPending() const override { return pending; }
  // Bytes it takes a flush; what it took.
  size_t take = SIZE_MAX;
  std::string written;
  Status Flush(OutputQueue* out) override {
    // `take` holds for each flush anew. With take = 3 and "first\n" at the front, n is min(3, 6) =
    // 3: "fir" is written and the message stays in the queue, half sent.
    for (size_t left = take; !out->empty() && left > 0;) {
      size_t n = std::min(left, (*out)[0].size);
      written.append((*out)[0].data(), n);
      out->Consume(n);
      left -= n;
    }
    return Status();
  }
  // Passing the mask through unchanged lets the cases see exactly what the connection itself asked
  // for.
  uint32_t Events(uint32_t wanted) const override { return wanted; }
  uint32_t read_wants() const override { return 0; }
  uint32_t write_wants() const override { return 0; }
  const std::string& error() const override { return error_; }

 private:
  std::string error_;
};

// One connection on one end of a socket pair, registered with a poller
// so that what it watches can be seen.
struct Fixture {
  Poller poller;
  UniqueFd other;
  FakeTransport* transport = nullptr;
  // Declared after the poller, so it is destroyed first and its registration ends while the poller
  // still exists.
  std::unique_ptr<UserConnection> c;
  Clock::time_point now = Clock::now();
  std::vector<char> buffer = std::vector<char>(4096);

  Fixture(int64_t burst, int64_t rate, bool shaking) {
    EXPECT_TRUE(poller.Open().ok());
    int ends[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    other.Reset(ends[1]);
    auto t = std::make_unique<FakeTransport>();
    t->shaking = shaking;
    // Taken before the move below; the pointer is good for as long as `c` lives.
    transport = t.get();
    c = std::make_unique<UserConnection>(
        1, UniqueFd(ends[0]), std::move(t), "10.0.0.1:1",
        FloodBudget(burst, rate, now), OutputLimit::Limits{});
    EXPECT_TRUE(c->Register(&poller, [](uint32_t) {}).ok());
  }
  Transport::Outcome Read(Transport::Outcome outcome, std::string bytes) {
    transport->reads.emplace_back(outcome, std::move(bytes));
    return c->Receive(buffer.data(), buffer.size());
  }
  // Handles the lines the budget allows, as a turn does; `handled`
  // holds those of the last turn.
  void Turn() {
    // Clearing first means that a case with two turns is judged by the second alone, which may
    // have handled nothing.
    handled.clear();
    while (c->MayHandleLine(now)) {
      handled.push_back(c->TakeLine().text);
      c->budget().Spend(1);
    }
  }
  std::vector<std::string> handled;
  uint32_t Watched() {
    // Watch() has to come first: watched() only reports the mask last registered.
    EXPECT_TRUE(c->Watch(now).ok());
    return c->watched();
  }
};

// How a case begins: the connection's budget, and whether its transport
// has a handshake.
struct Begin {
  int64_t burst = 100, rate = 20;
  bool shaking = false;
};

// Where a case ends up.
struct Then {
  std::vector<std::string> handled;  // by the last turn of the steps
  UserConnection::Phase phase;
  UserConnection::Next next;  // once the turn is over
  uint32_t watched;
};

struct Case {
  std::string what;
  Begin begin;
  Then then;
  std::function<void(Fixture&)> steps;
};

Case Row(std::string what, Begin begin, Then then,
         std::function<void(Fixture&)> steps) {
  return {std::move(what), begin, std::move(then), std::move(steps)};
}

TEST(ServerConnection, WhatItWaitsForAndWhatComesAfterItsTurn) {
  using C = UserConnection;
  const std::vector<Case> cases = {
      Row("a new connection reads", {}, {{}, C::kReading, C::kWait, EPOLLIN},
          [](Fixture&) {}),
      Row("lines and half a line: the lines handled, the half waits", {},
          {{"one", "two"}, C::kReading, C::kWait, EPOLLIN},
          [](Fixture& f) {
            f.Read(Transport::kOk, "one\ntwo\nth");
            f.Turn();
            // LineBegun() looks for EPOLLIN in the registration, so that is brought up to date
            // before it is asked.
            f.Watched();
            EXPECT_TRUE(f.c->LineBegun()) << "its clock must run";
          }),
      Row("the budget spent with lines waiting: held, nothing read", {2, 1},
          {{"1", "2"}, C::kReading, C::kHold, 0},
          [](Fixture& f) {
            // A burst of 2 lets "1" and "2" through. "3" still waits, which gives kHold and also
            // keeps EPOLLIN out of the mask.
            f.Read(Transport::kOk, "1\n2\n3\n");
            f.Turn();
          }),
      Row("the budget spent, nothing waiting: it would read but may not",
          {1, 1}, {{"1"}, C::kReading, C::kWait, 0},
          [](Fixture& f) {
            f.Read(Transport::kOk, "1\n");
            f.Turn();
            // No line waits here, so AfterTurn() says kWait, not kHold; OverBudget() is what shows
            // that the budget stops the reading.
            EXPECT_TRUE(f.c->OverBudget(f.now));
            EXPECT_TRUE(f.c->Hold());
            EXPECT_FALSE(f.c->Hold()) << "held twice";
          }),
      Row("held, then refilled and released: it reads again", {1, 10},
          {{"1"}, C::kReading, C::kWait, EPOLLIN},
          [](Fixture& f) {
            f.Read(Transport::kOk, "1\n");
            f.Turn();
            f.c->Hold();
            // At 10 lines a second one line takes 100 ms to come back, so 200 ms are enough.
            f.now += 200ms;
            f.c->Release();
          }),
      Row("the input ends inside a line: that line waits, no more reading", {},
          {{"last"}, C::kDraining, C::kFinish, 0},
          [](Fixture& f) {
            f.Read(Transport::kOk, "last");
            EXPECT_EQ(f.Read(Transport::kEnded, ""), Transport::kEnded);
            EXPECT_TRUE(f.c->AwaitsTurn());
            f.Turn();
          }),
      Row("the input ends with a line the budget holds back", {1, 1},
          {{}, C::kDraining, C::kHold, 0},
          [](Fixture& f) {
            f.Read(Transport::kOk, "a\nb");
            f.Turn();
            // The end of input makes "b" a line, but "a" has used up the burst of 1. The second
            // turn handles nothing, and the waiting line wins over kFinish.
            f.Read(Transport::kEnded, "");
            f.Turn();
          }),
      Row("bytes in the transport that epoll will not tell of", {},
          {{"one"}, C::kReading, C::kReadOn, EPOLLIN},
          [](Fixture& f) {
            f.Read(Transport::kOk, "one\n");
            f.transport->pending = true;
            f.Turn();
          }),
      Row("output waits: watched for the way out too", {},
          {{}, C::kReading, C::kWait, EPOLLIN | EPOLLOUT},
          [](Fixture& f) {
            f.c->Queue(MakeMessage("hello\n"));
            f.Turn();
          }),
      Row("cut off: its lines dropped, out of the room, its last line going",
          {}, {{}, C::kEnding, C::kWait, EPOLLOUT},
          [](Fixture& f) {
            f.Read(Transport::kOk, "1\n2\n");
            f.c->End("not reading");
            // Queued after End(), which drops lines but no output; it is the reason EPOLLOUT is
            // expected.
            f.c->Queue(MakeMessage("disconnected: not reading\n"));
            EXPECT_FALSE(f.c->takes_messages());
            EXPECT_EQ(f.c->ending(), "not reading");
            f.Turn();
          }),
      Row("left the room after its input ended: messages still go", {},
          {{}, C::kLeaving, C::kWait, 0},
          [](Fixture& f) {
            f.Read(Transport::kEnded, "");
            f.c->Leave();
            EXPECT_TRUE(f.c->takes_messages());
            EXPECT_FALSE(f.c->in_room());
            f.Turn();
          }),
      Row("in its handshake: not in the room until it is done", {100, 20, true},
          {{}, C::kReading, C::kWait, EPOLLIN},
          [](Fixture& f) {
            EXPECT_TRUE(f.c->handshaking());
            EXPECT_FALSE(f.c->in_room());
            EXPECT_EQ(f.c->Handshake(), Transport::kOk);
            f.Turn();
          }),
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    Fixture f(k.begin.burst, k.begin.rate, k.begin.shaking);
    k.steps(f);
    EXPECT_EQ(f.handled, k.then.handled);
    EXPECT_EQ(f.c->phase(), k.then.phase);
    EXPECT_EQ(f.c->AfterTurn(f.now), k.then.next);
    EXPECT_EQ(f.Watched(), k.then.watched);
    // Doom() overwrites the phase, so it comes after the checks that depend on it.
    EXPECT_TRUE(f.c->Doom());
    EXPECT_FALSE(f.c->Doom()) << "doomed twice";
  }
}

// Cut off, a connection drops what waits but the message half sent, so
// that the line saying why comes next, and its books give back the rest.
TEST(ServerConnection, DroppedOutputLeavesTheHalfSentMessageAndItsCost) {
  Fixture f(100, 20, false);
  OutputMemory memory(0);
  f.c->CountIn(&memory);
  for (const char* text : {"first\n", "second\n", "third\n"}) {
    f.c->Queue(MakeMessage(text));
  }
  // The texts are 6, 7 and 6 bytes long, 19 together, and each message adds one entry's cost.
  EXPECT_EQ(memory.total(), 19 + 3 * OutputMemory::kEntryCost);
  f.transport->take = 3;
  ASSERT_TRUE(f.c->Flush().ok());
  f.c->DropOutput();
  EXPECT_EQ(f.c->backlog(), 3u);
  EXPECT_EQ(f.c->cost(), 3 + OutputMemory::kEntryCost);
  EXPECT_EQ(memory.total(), f.c->cost());
  // The rest of "first\n" has to go out before this, or the client would read "firwhy\n" as one
  // line.
  f.c->Queue(MakeMessage("why\n"));
  f.transport->take = SIZE_MAX;
  ASSERT_TRUE(f.c->Flush().ok());
  EXPECT_EQ(f.transport->written, "first\nwhy\n");
  EXPECT_EQ(memory.total(), 0u);
  // Nothing half sent: everything goes.
  f.c->Queue(MakeMessage("more\n"));
  f.c->DropOutput();
  EXPECT_EQ(f.c->backlog(), 0u);
  f.c->Queue(MakeMessage("x\n"));
  // `memory` is declared after the fixture and so dies before it. The connection must be gone by
  // then, since its destructor gives the cost of "x\n" back to these books.
  f.c.reset();
  EXPECT_EQ(memory.total(), 0u) << "a connection gives back what it held";
}

}  // namespace
