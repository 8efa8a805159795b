// The server stopped by SIGTERM or SIGINT, end to end: its clients get a
// last line and the end of the stream, and it exits with status 0.

#include <signal.h>
#include <string.h>

#include <memory>
#include <string>

#include "gtest/gtest.h"
#include "testsupport/child_process.h"
#include "testsupport/escape.h"
#include "testsupport/server_process.h"
#include "testsupport/test_peer.h"

namespace {

constexpr char kNotice[] = "server shutting down\n";

bool EndsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() &&
         s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

TEST(StopSignals, ClientsGetTheLastLineAndTheEnd) {
  for (int sig : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(::strsignal(sig));
    ServerProcess server;
    ASSERT_TRUE(server.started()) << server.process().Errors();
    TestPeer a(server.port()), b(server.port());
    ASSERT_TRUE(a.WaitFor(b.address() + " joined\n"));
    // A line on its way in as the signal comes must not cost the peer
    // the lines on their way out.
    ASSERT_TRUE(b.Send("who\nhalf a li"));
    ASSERT_TRUE(b.WaitFor("online users:\n"));
    ChildProcess client(server.ClientArgs());
    ASSERT_TRUE(client.WaitForOutput("0.退出\n")) << Escape(client.Output());
    size_t seen = a.received().size();
    ASSERT_TRUE(a.WaitFor(" joined\n", seen));

    ASSERT_EQ(::kill(server.pid(), sig), 0);
    ExitStatus status = server.process().Wait();
    EXPECT_TRUE(status.exited);
    EXPECT_EQ(status.code, 0);
    for (TestPeer* peer : {&a, &b}) {
      EXPECT_TRUE(peer->WaitForEnd());
      EXPECT_TRUE(EndsWith(peer->received(), kNotice))
          << Escape(peer->received());
      // Nobody is told of the others leaving: they all go at once.
      EXPECT_EQ(peer->received().find(" left\n"), std::string::npos)
          << Escape(peer->received());
    }
    EXPECT_TRUE(client.WaitForOutput(kNotice)) << Escape(client.Output());

    std::string log = server.process().Errors();
    EXPECT_NE(log.find("shutting down\n"), std::string::npos) << log;
    for (TestPeer* peer : {&a, &b}) {
      EXPECT_NE(log.find("disconnect " + peer->address() +
                         ": server shutting down\n"),
                std::string::npos)
          << log;
    }
  }
}

TEST(StopSignals, ClientNotReadingDelaysTheStopOnlyBriefly) {
  ServerProcess server("127.0.0.1", {"-flood-rate", "0"});
  ASSERT_TRUE(server.started());
  TestPeer idle(server.port());
  TestPeer stuck(server.port(), "127.0.0.1", /*narrow=*/true);
  ASSERT_TRUE(idle.WaitFor(stuck.address() + " joined\n"));
  // More replies than the sockets hold, and this peer reads none of them
  // until the server has gone; fewer than its output limit counts, each
  // reply's entries too. The rename comes last: once the other peer
  // hears of it, every reply is queued.
  std::string asks;
  for (int i = 0; i < 5000; ++i) asks += "who\n";
  ASSERT_TRUE(stuck.Send(asks + "rename|stuck\n"));
  ASSERT_TRUE(idle.WaitFor(stuck.address() + " is now stuck\n"));

  ASSERT_EQ(::kill(server.pid(), SIGTERM), 0);
  ExitStatus status = server.process().Wait();
  EXPECT_TRUE(status.exited);
  EXPECT_EQ(status.code, 0);
  std::string log = server.process().Errors();
  EXPECT_NE(log.find("disconnect " + stuck.address() +
                     ": server shutting down; output not taken in time\n"),
            std::string::npos)
      << log;
  // The one that kept up still got everything.
  EXPECT_TRUE(idle.WaitForEnd());
  EXPECT_TRUE(EndsWith(idle.received(), kNotice)) << Escape(idle.received());
  EXPECT_TRUE(stuck.WaitForEnd());
}

}  // namespace
