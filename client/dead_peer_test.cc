// A server that stops answering altogether, as a machine that slept or a
// network that dropped: in a network namespace of the test's own, the
// real server and client talk over its loopback until nftables drops
// every packet the server sends. The client must notice by itself.

#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "testsupport/child_process.h"
#include "testsupport/client_session.h"
#include "testsupport/escape.h"
#include "testsupport/server_process.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Whether this machine lets the test make a network namespace with a
// packet filter in it; the reason when it does not.
std::string WhyNoNamespace() {
  if (::system("command -v nft >/dev/null 2>&1") != 0) {
    return "nft is not installed (tools/setup.sh test installs nftables)";
  }
  const char* probe =
      "unshare --net --pid --fork --kill-child sh -c 'ip link set lo up && "
      "nft add table inet probe' >/dev/null 2>&1";
  if (::system(probe) != 0) {
    return "no network namespace with nftables can be made here (unshare "
           "--net needs CAP_SYS_ADMIN, nft the nf_tables module)";
  }
  return "";
}

// The server and the client at the input line in a namespace of their
// own; a pid namespace as well, so that everything in it dies with it.
// Once the file "drop" appears in `dir`, every packet from the server is
// dropped, and "dropped" says so.
class SilentPeer {
 public:
  explicit SilentPeer(const std::string& dir)
      : dir_(dir),
        session_(
            {"/usr/bin/unshare", "--net", "--pid", "--fork", "--kill-child",
             "sh", "-c", Script(), "sh", ServerBinary(), ClientBinary(), dir},
            {.terminal = true}) {}

  ChildProcess& session() { return session_; }

  // Starts dropping; false if the filter could not be set in time.
  bool Drop() {
    std::filesystem::create_directories(dir_);
    std::ofstream(dir_ + "/drop") << "now\n";
    auto deadline = Clock::now() + kDeadline;
    while (!std::filesystem::exists(dir_ + "/dropped")) {
      if (Clock::now() > deadline) return false;
      std::this_thread::sleep_for(20ms);
    }
    return true;
  }

 private:
  static std::string Script() {
    // Every wait is bounded: 600 rounds of 50 ms.
    return R"(set -e
ip link set lo up
"$1" -ip 127.0.0.1 -port 8888 >"$3/server.out" 2>&1 &
i=0
until grep -q listening "$3/server.out" 2>/dev/null; do
  i=$((i+1)); [ $i -lt 600 ] || exit 3; sleep 0.05
done
(i=0
 until [ -e "$3/drop" ]; do
   i=$((i+1)); [ $i -lt 1200 ] || exit 0; sleep 0.05
 done
 nft add table inet silence
 nft add chain inet silence in '{ type filter hook input priority 0; }'
 nft add rule inet silence in tcp sport 8888 drop
 touch "$3/dropped") &
env TERM=xterm "$2" -port 8888
)";
  }

  std::string dir_;
  ChildProcess session_;
};

class DeadPeer : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why = WhyNoNamespace();
    if (!why.empty()) GTEST_SKIP() << why;
    char dir[] = "/tmp/chat-dead-peer-XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    dir_ = dir;
  }
  void TearDown() override {
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }

  // Waits for the notice that the connection timed out; how long it took
  // from `since`, or a negative duration at `limit`.
  std::chrono::seconds WaitForTimedOut(ChildProcess& session,
                                       Clock::time_point since,
                                       std::chrono::seconds limit) {
    if (!session.WaitForOutput(
            "connection lost: read tcp ", 0,
            limit - std::chrono::duration_cast<std::chrono::seconds>(
                        Clock::now() - since)) ||
        !session.WaitForOutput("read: connection timed out", 0, 5s)) {
      return -1s;
    }
    return std::chrono::duration_cast<std::chrono::seconds>(Clock::now() -
                                                            since);
  }

  std::string dir_;
};

// Idle: the keep-alive probes go unanswered, and the connection ends
// within about a minute (the first probe after 15 s; the write limit of
// 30 s ends it at the second).
TEST_F(DeadPeer, IdleConnectionEndsWithinAMinute) {
  SilentPeer peer(dir_);
  ChildProcess& session = peer.session();
  ASSERT_TRUE(session.WaitForOutput("0.退出")) << Escape(session.Output());
  ASSERT_TRUE(peer.Drop());
  auto since = Clock::now();
  std::chrono::seconds took = WaitForTimedOut(session, since, 75s);
  EXPECT_GE(took.count(), 0) << Escape(session.Output());
  EXPECT_LE(took.count(), 65);
  session.Write("0\r");
  EXPECT_TRUE(session.Wait(10s).exited);
}

// A message the server never acknowledges ends the connection within
// about 30 s, where the system alone would retransmit for many minutes.
TEST_F(DeadPeer, UnacknowledgedWriteEndsTheConnectionWithin30s) {
  SilentPeer peer(dir_);
  ChildProcess& session = peer.session();
  ASSERT_TRUE(session.WaitForOutput("0.退出")) << Escape(session.Output());
  session.Write("1\r");
  ASSERT_TRUE(session.WaitForOutput("exit退出.")) << Escape(session.Output());
  ASSERT_TRUE(peer.Drop());
  auto since = Clock::now();
  session.Write("hello\r");
  std::chrono::seconds took = WaitForTimedOut(session, since, 45s);
  EXPECT_GE(took.count(), 0) << Escape(session.Output());
  EXPECT_LE(took.count(), 40);
  // Then it tries again, and waits on a server that still says nothing.
  EXPECT_TRUE(session.WaitForOutput("\r[connecting] \x1b[K"))
      << Escape(session.Output());
  session.Write("exit\r0\r");
  EXPECT_TRUE(session.Wait(10s).exited);
}

}  // namespace
