// Memory after a crowd has come and gone at once: the server gives back
// what it took for them. A scaled-down mass leave; the benchmark's scale
// case measures the real one.

#include <sys/resource.h>

#include <chrono>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/descriptor_limit.h"
#include "gtest/gtest.h"
#include "harness/proc_stats.h"
#include "testsupport/server_process.h"
#include "testsupport/test_peer.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr size_t kCrowd = 4000;  // with room below a hard limit of 4,096 files

size_t Sockets(pid_t pid) { return SocketInodes(pid).size(); }

// Polls until `done` holds, for at most `most`.
template <typename Done>
bool Within(Clock::duration most, Done done) {
  const Clock::time_point deadline = Clock::now() + most;
  while (!done()) {
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

TEST(MassLeave, MemoryComesBackOnceTheCrowdHasGone) {
#ifdef CHAT_SANITIZED
  GTEST_SKIP() << "sanitizers keep freed memory back on purpose";
#endif
  if (RaiseDescriptorLimit() < rlim_t{kCrowd + 64}) {
    GTEST_SKIP() << "the hard limit on open files is below " << kCrowd + 64;
  }
  // They stand for many hosts: the limits per address lifted.
  ServerProcess server("127.0.0.1",
                       {"-max-per-ip", "100000", "-max-per-ip-10min", "0",
                        "-max-conns", std::to_string(kCrowd + 100)});
  ASSERT_TRUE(server.started());
  const pid_t pid = server.pid();
  const size_t sockets_before = Sockets(pid);
  const long before = ProcStatusKiB(pid, "VmRSS");
  ASSERT_GT(before, 0);

  std::vector<std::unique_ptr<TestPeer>> crowd;
  for (size_t i = 0; i < kCrowd; ++i) {
    crowd.push_back(std::make_unique<TestPeer>(server.port()));
    ASSERT_TRUE(crowd.back()->connected()) << "connection " << i;
  }
  ASSERT_TRUE(
      Within(20s, [&] { return Sockets(pid) >= sockets_before + kCrowd; }))
      << "the server took in " << Sockets(pid) - sockets_before;
  const long with_them = ProcStatusKiB(pid, "VmRSS");
  crowd.clear();  // every connection closed at once

  // Generous, to catch memory kept for good, not a few tables: with
  // nothing given back the server stays near its size with them (some
  // 1.75 times its size before at this count).
  const long bound = before * 3 / 2;
  long after = 0;
  const bool back = Within(10s, [&] {
    after = ProcStatusKiB(pid, "VmRSS");
    return Sockets(pid) == sockets_before && after <= bound;
  });
  std::cout << "server memory: " << before << " KiB before, " << with_them
            << " KiB with " << kCrowd << " connections, " << after
            << " KiB after they left\n";
  EXPECT_TRUE(back) << after << " KiB after the leave, more than " << bound
                    << " KiB (150 % of before), or sockets left open: "
                    << Sockets(pid) - sockets_before;
}

}  // namespace
