// What each connection is sent, in order, when the room's lines to one
// user and to many are mixed, over real sockets.

#include "server/loop/delivery.h"

#include <sys/socket.h>

#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "server/loop/plain_transport.h"
#include "server/rules/output_memory.h"

namespace {

// Three users, 1 to 3, each on one end of a socket pair.
struct Fixture {
  OutputMemory memory{0};  // outlives the connections it counts
  UserConnections connections;
  std::vector<UserId> to_settle;
  UniqueFd other[4];
  Delivery delivery{&connections, &to_settle};

  Fixture() {
    for (UserId id = 1; id <= 3; ++id) {
      int ends[2];
      EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, ends), 0);
      other[id].Reset(ends[1]);
      auto c = std::make_unique<UserConnection>(
          id, UniqueFd(ends[0]), std::make_unique<PlainTransport>(ends[0]),
          "10.0.0.1:" + std::to_string(id),
          FloodBudget(100, 20, UserConnection::Clock::now()),
          OutputLimit::Limits{});
      c->CountIn(&memory);
      connections.emplace(id, std::move(c));
    }
  }
  // Flushes `id` and reads what its peer got.
  std::string Got(UserId id) {
    EXPECT_TRUE(connections.at(id)->Flush().ok());
    std::string got(4096, '\0');
    ssize_t n = ::recv(other[id].get(), got.data(), got.size(), 0);
    got.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return got;
  }
};

Audience Everybody() {
  return std::make_shared<const std::vector<UserId>>(
      std::vector<UserId>{1, 2, 3});
}

TEST(Delivery, EachGetsItsLinesInOrder) {
  struct Case {
    std::string what;
    std::vector<std::vector<Outgoing>> batches;  // one Deliver() each
    std::string got[4];                          // by user, 1 to 3
    size_t deliveries;
  };
  const Audience all = Everybody();
  const std::vector<Case> cases = {
      {"a line to many reaches all but its sender",
       {{{all, 1, MakeMessage("a: hi\n")}}},
       {"", "", "a: hi\n", "a: hi\n"},
       2},
      {"lines to many, one after the other, each without its own",
       {{{all, 1, MakeMessage("a: 1\n")}},
        {{all, 2, MakeMessage("b: 2\n")}},
        {{all, 1, MakeMessage("a: 3\n")}}},
       {"", "b: 2\n", "a: 1\na: 3\n", "a: 1\nb: 2\na: 3\n"},
       6},
      {"a line to one keeps its place between lines to many",
       {{{all, 1, MakeMessage("a: 1\n")}, {2, "who\n"}},
        {{all, 3, MakeMessage("c: 2\n")}}},
       {"", "c: 2\n", "a: 1\nwho\nc: 2\n", "a: 1\n"},
       5},
      {"a line to a user not here goes nowhere",
       {{{9, "lost\n"}, {1, "mine\n"}}},
       {"", "mine\n", "", ""},
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fixture f;
    size_t deliveries = 0;
    for (std::vector<Outgoing> batch : c.batches) {
      deliveries += f.delivery.Deliver(&batch);
      EXPECT_TRUE(batch.empty());
    }
    deliveries += f.delivery.Spread();
    EXPECT_EQ(deliveries, c.deliveries);
    for (UserId id = 1; id <= 3; ++id) EXPECT_EQ(f.Got(id), c.got[id]);
    EXPECT_EQ(f.memory.total(), 0u) << "all sent, nothing left on the books";
  }
}

TEST(Delivery, NobodyGoneOrCutOffIsSentAnything) {
  Fixture f;
  const Audience all = Everybody();
  std::vector<Outgoing> first = {{all, 0, MakeMessage("one\n")}};
  f.delivery.Deliver(&first);
  EXPECT_EQ(f.delivery.Spread(), 3u);  // looks the audience up
  // One goes for good, one is being cut off: neither takes more.
  f.delivery.Forget();
  f.connections.erase(2);
  f.connections.at(3)->End("not reading");
  std::vector<Outgoing> second = {{all, 0, MakeMessage("two\n")}};
  f.delivery.Deliver(&second);
  EXPECT_EQ(f.delivery.Spread(), 1u);
  EXPECT_EQ(f.Got(1), "one\ntwo\n");
  EXPECT_EQ(f.Got(3), "one\n");
}

TEST(Delivery, ALineToManyIsCountedForEachRecipient) {
  Fixture f;
  std::vector<Outgoing> out = {{Everybody(), 0, MakeMessage("0123456789")}};
  f.delivery.Deliver(&out);
  EXPECT_TRUE(f.to_settle.empty()) << "a run waits until it is spread";
  f.delivery.Spread();
  // As if every recipient held a copy of its own: what is counted
  // bounds what is held.
  EXPECT_EQ(f.memory.total(), 3 * OutputMemory::Cost(10));
  EXPECT_EQ(f.to_settle, (std::vector<UserId>{1, 2, 3}));
}

}  // namespace
