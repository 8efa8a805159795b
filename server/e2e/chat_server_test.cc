// The server binary end to end: real clients talking through it, and bare
// sockets sending what no client would.

#include <signal.h>
#include <sys/resource.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "server/rules/clean_text.h"
#include "testsupport/child_process.h"
#include "testsupport/client_session.h"
#include "harness/proc_stats.h"
#include "testsupport/server_process.h"
#include "testsupport/test_peer.h"

namespace {

using namespace std::chrono_literals;

using namespace text;
using namespace std::string_literals;

// Starts a client and waits for its menu, so that clients started one
// after another join the room in that order. (The server's notices may
// come between the menu's lines.)
void StartClient(ServerProcess& server, std::unique_ptr<ChildProcess>* out) {
  *out = std::make_unique<ChildProcess>(server.ClientArgs());
  ASSERT_TRUE((*out)->WaitForOutput("0.退出\n")) << (*out)->Output();
}

// Ends the server and waits for everything it wrote.
std::string StopAndCollectLog(ServerProcess& server) {
  ::kill(server.pid(), SIGTERM);
  server.process().Wait();
  return server.process().Errors();
}

// Real clients through the server, in plain text and over TLS alike.
class ClientsThroughTheServer : public ::testing::TestWithParam<Wire> {};

TEST_P(ClientsThroughTheServer, TalkThroughIt) {
  ServerProcess server(GetParam());
  ASSERT_TRUE(server.started()) << server.process().Errors();
  std::unique_ptr<ChildProcess> alice, bob, carol;
  ASSERT_NO_FATAL_FAILURE(StartClient(server, &alice));
  ASSERT_NO_FATAL_FAILURE(StartClient(server, &bob));
  ASSERT_NO_FATAL_FAILURE(StartClient(server, &carol));
  for (auto [client, name] :
       {std::pair{alice.get(), "alice"}, std::pair{bob.get(), "bob"},
        std::pair{carol.get(), "carol"}}) {
    client->Write("3\n"s + name + "\n");
    ASSERT_TRUE(client->WaitForOutput("you are now "s + name + "\n"))
        << Escape(client->Output());
  }

  // A public word reaches the others.
  size_t bob_from = bob->Output().size();
  size_t carol_from = carol->Output().size();
  alice->Write("1\n你好\n");
  EXPECT_TRUE(bob->WaitForOutput("alice: 你好\n", bob_from));
  EXPECT_TRUE(carol->WaitForOutput("alice: 你好\n", carol_from));

  // The private mode asks who is online: everybody, in order of arrival.
  bob_from = bob->Output().size();
  bob->Write("2\n");
  EXPECT_TRUE(
      bob->WaitForOutput("online users:\nalice\nbob\ncarol\n", bob_from))
      << Escape(bob->Output().substr(bob_from));

  // A private word reaches its recipient alone.
  carol_from = carol->Output().size();
  bob->Write("carol\nsecret\n");
  EXPECT_TRUE(carol->WaitForOutput("bob (private): secret\n", carol_from));

  // A rename changes the name the others see.
  size_t alice_from = alice->Output().size();
  bob_from = bob->Output().size();
  carol->Write("3\nchen\n1\nhey\n");
  for (ChildProcess* other : {alice.get(), bob.get()}) {
    size_t from = other == alice.get() ? alice_from : bob_from;
    EXPECT_TRUE(other->WaitForOutput("carol is now chen\n", from));
    EXPECT_TRUE(other->WaitForOutput("chen: hey\n", from));
  }

  // Alice got everything sent before the rename, so what she should not
  // have seen would be there by now.
  EXPECT_EQ(alice->Output().find("secret"), std::string::npos);
  EXPECT_EQ(alice->Output().find("alice: "), std::string::npos);

  // A client that exits leaves the room.
  alice_from = alice->Output().size();
  carol->Write("exit\n0\n");
  ExitStatus status = carol->Wait();
  EXPECT_TRUE(status.exited && status.code == 0);
  EXPECT_TRUE(alice->WaitForOutput("chen left\n", alice_from));
}

INSTANTIATE_TEST_SUITE_P(Wires, ClientsThroughTheServer,
                         ::testing::Values(Wire::kPlain, Wire::kTls),
                         [](const auto& info) { return WireName(info.param); });

TEST(ChatServer, DefaultNamesAreAddresses) {
  for (const char* host : {"127.0.0.1", "::1"}) {
    SCOPED_TRACE(host);
    ServerProcess server(host);
    if (!server.started() && std::string(host) == "::1") {
      // Some containers have no IPv6 loopback.
      EXPECT_NE(server.process().Errors().find("::1"), std::string::npos);
      continue;
    }
    ASSERT_TRUE(server.started()) << server.process().Errors();
    TestPeer a(server.port(), host), b(server.port(), host);
    ASSERT_TRUE(a.connected() && b.connected());
    EXPECT_TRUE(
        a.WaitFor(a.address() + " joined\n" + b.address() + " joined\n"))
        << Escape(a.received());
    std::string ip = host[0] == ':' ? "[::1]:" : "127.0.0.1:";
    EXPECT_TRUE(a.received().starts_with(ip)) << Escape(a.received());
    EXPECT_TRUE(b.WaitFor(b.address() + " joined\n"));
    ASSERT_TRUE(b.Send("who\n"));
    EXPECT_TRUE(
        b.WaitFor("online users:\n" + a.address() + "\n" + b.address() + "\n"))
        << Escape(b.received());
  }
}

TEST(ChatServer, LongLinesAreRefusedAndTheConnectionGoesOn) {
  ServerProcess server;
  ASSERT_TRUE(server.started());
  TestPeer a(server.port()), b(server.port());
  ASSERT_TRUE(a.WaitFor(b.address() + " joined\n"));
  const std::string name = a.address();

  std::string longest(64 * 1024, 'x');
  ASSERT_TRUE(a.Send(longest + "\r\n"));
  EXPECT_TRUE(b.WaitFor(name + ": " + longest + "\n"));

  size_t b_from = b.received().size();
  ASSERT_TRUE(a.Send(std::string(64 * 1024 + 1, 'y') + "\nwho\n"));
  ASSERT_TRUE(a.Send(std::string(300000, 'z') + "\nafter\n"));
  EXPECT_TRUE(
      a.WaitFor("line too long (over 65536 bytes); dropped\n"
                "online users:\n" +
                name + "\n" + b.address() +
                "\n"
                "line too long (over 65536 bytes); dropped\n"))
      << Escape(a.received());
  EXPECT_TRUE(b.WaitFor(name + ": after\n", b_from));
  EXPECT_EQ(b.received().size() - b_from, name.size() + 8)
      << "only \"after\" reaches the others";
}

TEST(ChatServer, AnyBytesAreHandled) {
  ServerProcess server("127.0.0.1", {"-flood-rate", "0"});
  ASSERT_TRUE(server.started());
  TestPeer a(server.port()), b(server.port());
  ASSERT_TRUE(a.WaitFor(b.address() + " joined\n"));

  // Random bytes, line feeds among them, in chunks of random sizes; small
  // enough in all that b's share stays under the server's output bound.
  std::mt19937 random(20240601);
  std::string noise(256 * 1024, '\0');
  for (char& c : noise) c = static_cast<char>(random() & 0xFF);
  for (size_t at = 0; at < noise.size();) {
    size_t size = std::min<size_t>(1 + random() % 5000, noise.size() - at);
    ASSERT_TRUE(a.Send(std::string_view(noise).substr(at, size)));
    at += size;
  }
  ASSERT_TRUE(a.Send("\nEND\n"));
  ASSERT_TRUE(b.WaitFor(a.address() + ": END\n")) << "server gone?";

  // What others get is whole lines of clean text.
  std::istringstream lines(b.received());
  int count = 0;
  for (std::string line; std::getline(lines, line); ++count) {
    ASSERT_EQ(CleanText(line), line) << "line " << count;
  }
  EXPECT_GT(count, 100);
  ASSERT_TRUE(b.Send("who\n"));
  EXPECT_TRUE(b.WaitFor("online users:\n"));
}

TEST(ChatServer, HalfClosedPeerGetsItsRepliesThenTheEnd) {
  ServerProcess server;
  ASSERT_TRUE(server.started());
  TestPeer a(server.port()), b(server.port());
  ASSERT_TRUE(a.WaitFor(b.address() + " joined\n"));
  const std::string name = a.address();

  // The last line needs no line feed; the replies still come.
  ASSERT_TRUE(a.Send("who\nlast words"));
  a.ShutdownSending();
  EXPECT_TRUE(a.WaitForEnd());
  EXPECT_NE(a.received().find("online users:\n"), std::string::npos)
      << Escape(a.received());
  EXPECT_TRUE(b.WaitFor(name + ": last words\n" + name + " left\n"))
      << Escape(b.received());

  std::string log = StopAndCollectLog(server);
  EXPECT_NE(log.find("connect " + name + "\n"), std::string::npos) << log;
  EXPECT_NE(log.find("disconnect " + name + ": "), std::string::npos) << log;
}

TEST(ChatServer, HalfClosedPeerGetsAllThatWasQueued) {
  ServerProcess server("127.0.0.1", {"-flood-rate", "0"});
  ASSERT_TRUE(server.started());
  TestPeer a(server.port(), "127.0.0.1", /*narrow=*/true);
  ASSERT_TRUE(a.WaitFor(a.address() + " joined\n"));
  // Far more replies than the sockets hold, asked for before the end of
  // input, and fewer than the output limit counts, each reply's entry
  // too: they must all arrive before the server closes.
  const int kAsks = 6000;
  std::string asks;
  for (int i = 0; i < kAsks; ++i) asks += "who\n";
  ASSERT_TRUE(a.Send(asks));
  a.ShutdownSending();
  EXPECT_TRUE(a.WaitForEnd());
  std::string reply = "online users:\n" + a.address() + "\n";
  size_t count = 0;
  for (size_t at = 0; (at = a.received().find(reply, at)) != std::string::npos;
       at += reply.size()) {
    ++count;
  }
  EXPECT_EQ(count, size_t{kAsks});
}

TEST(ChatServer, ResetPeerLeaves) {
  ServerProcess server;
  ASSERT_TRUE(server.started());
  TestPeer a(server.port()), b(server.port());
  ASSERT_TRUE(b.WaitFor(b.address() + " joined\n"));
  const std::string name = a.address();
  ASSERT_TRUE(a.Send("half a li"));
  a.Reset();
  EXPECT_TRUE(b.WaitFor(name + " left\n"));
  ASSERT_TRUE(b.Send("who\n"));
  EXPECT_TRUE(b.WaitFor("online users:\n" + b.address() + "\n"));
  EXPECT_EQ(b.received().find(": half"), std::string::npos);

  std::string log = StopAndCollectLog(server);
  EXPECT_NE(log.find("disconnect " + name + ": connection reset by peer\n"),
            std::string::npos)
      << log;
}

// Whether /proc shows the process running (R) in most of `samples` looks.
bool MostlyRunning(pid_t pid, int samples) {
  int running = 0;
  for (int i = 0; i < samples; ++i) {
    char state = 0;
    if (ProcessState(pid, &state).ok() && state == 'R') ++running;
    std::this_thread::sleep_for(5ms);
  }
  return running * 2 > samples;
}

// The descriptor limit under which `pid` can open `free` more: new
// descriptors take the lowest numbers not in use.
TEST(ChatServer, OutOfDescriptorsRefusesAndRecovers) {
  ServerProcess server;
  ASSERT_TRUE(server.started());
  // Ten descriptors left for clients, besides the 16 the server keeps
  // for itself.
  rlimit low{0, 0};
  low.rlim_cur = low.rlim_max = DescriptorLimitLeaving(server.pid(), 10 + 16);
  ASSERT_EQ(::prlimit(server.pid(), RLIMIT_NOFILE, &low, nullptr), 0);

  std::vector<std::unique_ptr<TestPeer>> peers;
  for (int i = 0; i < 14; ++i) {
    peers.push_back(std::make_unique<TestPeer>(server.port()));
    ASSERT_TRUE(peers.back()->connected());
  }
  for (int i = 0; i < 14; ++i) {
    SCOPED_TRACE("peer " + std::to_string(i));
    if (i < 10) {
      EXPECT_TRUE(peers[i]->WaitFor(peers[i]->address() + " joined\n"));
    } else {
      EXPECT_TRUE(peers[i]->WaitForEnd());
      EXPECT_EQ(peers[i]->received(), "server full\n");
    }
  }
  EXPECT_FALSE(MostlyRunning(server.pid(), 20)) << "the loop spins";

  // A place comes free: the next newcomer gets in.
  peers[0].reset();
  ASSERT_TRUE(peers[1]->WaitFor(" left\n"));
  TestPeer late(server.port());
  EXPECT_TRUE(late.WaitFor(late.address() + " joined\n"));

  std::string log = StopAndCollectLog(server);
  EXPECT_NE(log.find("refuse " + peers[10]->address() + ": server full\n"),
            std::string::npos)
      << log;
}

}  // namespace
