// Clients at the wrong port, against the real server: a TLS client on a
// plain port reaches nobody, a plain client on a TLS port is told.

#include <chrono>
#include <string>
#include <thread>

#include "gtest/gtest.h"
#include "testsupport/escape.h"
#include "testsupport/server_process.h"
#include "testsupport/test_peer.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(WrongDoor, ATlsHelloOnThePlainPortReachesNobody) {
  ServerProcess server;
  ASSERT_TRUE(server.started());
  TestPeer watcher(server.port());
  // A hello's header and the start of its body, as a TLS client sends it,
  // in one piece and cut in the header.
  const std::string hello =
      std::string("\x16\x03\x01\x00\x40\x01\x00\x00\x3c", 9) +
      std::string(60, 'A') + "\nB\n";
  for (size_t cut : {hello.size(), size_t{3}}) {
    SCOPED_TRACE(cut);
    TestPeer tls(server.port());
    ASSERT_TRUE(watcher.WaitFor(tls.address() + " joined\n"));
    Clock::time_point start = Clock::now();
    ASSERT_TRUE(tls.Send(hello.substr(0, cut)));
    if (cut < hello.size()) {
      std::this_thread::sleep_for(50ms);
      ASSERT_TRUE(tls.Send(hello.substr(cut)));
    }
    EXPECT_TRUE(tls.WaitForEnd());
    EXPECT_LT(Clock::now() - start, 2s);
    EXPECT_TRUE(server.process().WaitForErrors("disconnect " + tls.address() +
                                               ": TLS on a plain port"));
    ASSERT_TRUE(watcher.WaitFor(tls.address() + " left\n"));
    EXPECT_EQ(watcher.received().find("AAAA"), std::string::npos)
        << Escape(watcher.received());
    EXPECT_EQ(watcher.received().find(": B"), std::string::npos)
        << Escape(watcher.received());
  }
}

TEST(WrongDoor, APlainClientSilentOnTheTlsPortIsTold) {
  ServerProcess server(Wire::kTls);
  ASSERT_TRUE(server.started());
  TestPeer plain(server.port());
  ASSERT_TRUE(plain.connected());
  Clock::time_point start = Clock::now();
  EXPECT_TRUE(plain.WaitForEnd());
  Clock::duration took = Clock::now() - start;
  EXPECT_EQ(plain.received(),
            "this port speaks TLS: connect with TLS, for instance chat-client "
            "-tls\n");
  EXPECT_GE(took, 1900ms);
  EXPECT_LT(took, 8s);  // well before the handshake's own 10 s
  EXPECT_TRUE(server.process().WaitForErrors(
      "disconnect " + plain.address() +
      ": TLS handshake failed: not a TLS client: nothing sent"));
}

}  // namespace
