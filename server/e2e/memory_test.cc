// Clients that never read, with one address joining and leaving beside
// them: the server, under an address-space limit, must neither grow
// past what it allows for output nor die, and must cut the ones holding
// the most, the log saying why, while a reader beside them and the
// address that comes and goes stay.

#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "harness/proc_stats.h"
#include "testsupport/occurrences.h"
#include "testsupport/server_process.h"
#include "testsupport/test_peer.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

#ifdef CHAT_SANITIZED
constexpr int kSlowdown = 4;
#else
constexpr int kSlowdown = 1;
#endif
constexpr int kNonReaders = 400;
constexpr long kOutputMiB = 16;
// Without a bound in all, the non-readers' queues take well over 100
// MiB before each one's own limit cuts it.
constexpr long kHeadroomKiB = 64 * 1024;

TEST(Memory, NonReadersAreCutBeforeTheServerRunsOut) {
  ServerProcess server(
      "127.0.0.1",
      {"-flood-rate", "0", "-max-per-ip", "100000", "-max-per-ip-10min", "0",
       "-max-output-memory", std::to_string(kOutputMiB)});
  ASSERT_TRUE(server.started());
  long before = ProcStatusKiB(server.pid(), "VmHWM");
#ifndef CHAT_SANITIZED
  // Sanitizers reserve terabytes of address space for their shadow: the
  // limit holds for the plain build only.
  long size = ProcStatusKiB(server.pid(), "VmSize");
  ASSERT_GT(size, 0);
  rlimit limit{};
  limit.rlim_cur = limit.rlim_max =
      static_cast<rlim_t>(size + kHeadroomKiB) * 1024;
  ASSERT_EQ(::prlimit(server.pid(), RLIMIT_AS, &limit, nullptr), 0);
#endif
  TestPeer sender(server.port());
  TestPeer reader(server.port(), "127.0.0.1", false, "127.0.0.3");
  std::vector<std::unique_ptr<TestPeer>> stuck;
  for (int i = 0; i < kNonReaders; ++i) {
    stuck.push_back(std::make_unique<TestPeer>(server.port(), "127.0.0.1",
                                               /*narrow=*/true));
  }
  ASSERT_TRUE(reader.WaitFor(stuck.back()->address() + " joined\n"));

  std::atomic<bool> stop{false};
  std::thread churn([&] {
    for (int i = 0; i < 2000 && !stop; ++i) {
      TestPeer comer(server.port(), "127.0.0.1", false, "127.0.0.2");
      comer.WaitFor(" joined\n", 0, 2s);
    }
  });
  std::thread paced([&] {
    // A reader that keeps up: it sleeps only when nothing came.
    for (size_t had = 0; !stop && reader.ReadAvailable();) {
      if (reader.received().size() == had) std::this_thread::sleep_for(1ms);
      had = reader.received().size();
    }
  });
  // Short lines, so that the entries cost more than the text, in bursts
  // that a reader takes.
  std::string burst;
  while (burst.size() < 2000) burst += "a\n";
  std::string cut = ": not reading: output memory over " +
                    std::to_string(kOutputMiB << 20) + " bytes in all, ";
  Clock::time_point end = Clock::now() + 8s * kSlowdown;
  while (Clock::now() < end) {
    std::string log = server.process().Errors();
    if (Occurrences(log, cut) >= kNonReaders / 2) break;
    if (!sender.Send(burst)) break;
    sender.ReadAvailable();
    std::this_thread::sleep_for(2ms);
  }
  stop = true;
  churn.join();
  paced.join();

  EXPECT_TRUE(server.process().StillRunningAfter(100ms))
      << server.process().Errors();
  std::string log = server.process().Errors();
  EXPECT_GE(Occurrences(log, cut), static_cast<size_t>(kNonReaders / 2));
  // The one that reads and the one that comes and goes are not cut.
  EXPECT_EQ(log.find(reader.address() + ": not reading"), std::string::npos);
  for (size_t at = log.find("disconnect 127.0.0.2:"); at != std::string::npos;
       at = log.find("disconnect 127.0.0.2:", at + 1)) {
    std::string line = log.substr(at, log.find('\n', at) - at);
    EXPECT_EQ(line.find("not reading"), std::string::npos) << line;
  }
  EXPECT_LE(ProcStatusKiB(server.pid(), "VmHWM") - before,
            4 * (kOutputMiB << 10) + 32 * 1024 * kSlowdown);
  size_t at = reader.received().size();
  ASSERT_TRUE(reader.Send("who\n"));
  EXPECT_TRUE(reader.WaitFor("online users:\n", at))
      << server.process().Errors();
}

}  // namespace
