// The limits of a public server against the real program: how many may
// connect, and how long a begun line may take.

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "testsupport/escape.h"
#include "testsupport/server_process.h"
#include "testsupport/test_peer.h"

namespace {

using namespace std::chrono_literals;

TEST(Limits, ConnectionsInAllAndFromOneAddress) {
  struct Case {
    std::vector<std::string> options;
    // The peers past `admitted` are the ones refused: 25 - 20 = 5 in the first case, 55 - 50 = 5
    // in the second. At least two must be admitted, as peers 0 and 1 are both used below.
    int connections, admitted;
    std::string refusal;
  };
  // All peers share one address, so the second case raises -max-per-ip and turns the ten-minute
  // limit off. Otherwise their defaults, 20 and 32, would refuse peers before the total of 50 is
  // reached.
  const std::vector<Case> cases = {
      {{"-max-per-ip", "20"},
       25,
       20,
       "too many connections from your address\n"},
      {{"-max-conns", "50", "-max-per-ip", "100", "-max-per-ip-10min", "0"},
       55,
       50,
       "server full\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.options));
    ServerProcess server("127.0.0.1", c.options);
    ASSERT_TRUE(server.started());
    std::vector<std::unique_ptr<TestPeer>> peers;
    for (int i = 0; i < c.connections; ++i) {
      peers.push_back(std::make_unique<TestPeer>(server.port()));
      if (i < c.admitted) {
        // Waiting for each join before the next connection makes the order of admission the order
        // of the indices.
        ASSERT_TRUE(peers[i]->WaitFor(peers[i]->address() + " joined\n"));
      }
    }
    for (int i = c.admitted; i < c.connections; ++i) {
      EXPECT_TRUE(peers[i]->WaitForEnd());
      EXPECT_EQ(peers[i]->received(), c.refusal);
    }
    // Those in chat on, and never heard of the ones turned away.
    TestPeer& first = *peers[0];
    TestPeer& last = *peers[c.admitted - 1];
    ASSERT_TRUE(last.Send("still here\n"));
    EXPECT_TRUE(first.WaitFor(last.address() + ": still here\n"));
    for (int i = c.admitted; i < c.connections; ++i) {
      // The refused peers had ended before the chat line was sent, so an announcement of them
      // would normally be here by now.
      EXPECT_EQ(first.received().find(peers[i]->address()), std::string::npos)
          << Escape(first.received());
    }
    // A place freed is a place for the next.
    peers[1].reset();
    // The leave must be seen before `late` connects, or the place might still count as taken.
    ASSERT_TRUE(first.WaitFor(" left\n"));
    TestPeer late(server.port());
    EXPECT_TRUE(late.WaitFor(late.address() + " joined\n"));
  }
}

TEST(Limits, AHalfSentLineIsCutAnIdleUserIsNot) {
  ServerProcess server("127.0.0.1", {"-line-timeout", "1"});
  ASSERT_TRUE(server.started());
  TestPeer idle(server.port()), slow(server.port());
  ASSERT_TRUE(idle.WaitFor(slow.address() + " joined\n"));
  ASSERT_TRUE(slow.Send("a line that never e"));
  auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(slow.WaitForEnd());
  // 7 is the length of "joined\n": the notice must be everything that follows the join line.
  EXPECT_EQ(slow.received().substr(slow.received().find("joined\n") + 7),
            "disconnected: line not finished in time\n");
  // The clock starts after the send, when the server's second may already be running, hence 900
  // ms.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 900ms);
  EXPECT_TRUE(idle.WaitFor(slow.address() + " left\n"));
  EXPECT_TRUE(server.process().WaitForErrors("disconnect " + slow.address() +
                                             ": line not finished in time\n"));
  // Silent all along, and still in.
  std::this_thread::sleep_for(1500ms);
  // Searching from here on keeps earlier output from matching. The expected list holds `idle`
  // alone, so `slow` must be gone from it too.
  size_t from = idle.received().size();
  ASSERT_TRUE(idle.Send("who\n"));
  EXPECT_TRUE(idle.WaitFor("online users:\n" + idle.address() + "\n", from));
}

}  // namespace
