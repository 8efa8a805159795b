// TLS handshakes that never finish their first record: each costs the
// server what it has sent and little more, whatever it claims is to
// come.

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "harness/proc_stats.h"
#include "testsupport/server_process.h"
#include "testsupport/test_certificates.h"
#include "testsupport/test_peer.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kPeers = 300;

// A handshake record's header that says `body` bytes follow.
std::string Header(size_t body) {
  return std::string("\x16\x03\x01", 3) + static_cast<char>(body >> 8) +
         static_cast<char>(body & 0xff);
}

// The server's VmRSS once it has stopped moving (or after a few seconds).
long SettledKiB(pid_t pid) {
  long last = ProcStatusKiB(pid, "VmRSS");
  for (Clock::time_point end = Clock::now() + 5s; Clock::now() < end;) {
    std::this_thread::sleep_for(200ms);
    long now = ProcStatusKiB(pid, "VmRSS");
    if (now == last) break;
    last = now;
  }
  return last;
}

TEST(PendingHandshakes, CostWhatTheyHaveSent) {
  struct Case {
    std::string what;
    std::string sent;
    long most_kib;  // per connection; OpenSSL's state alone is 47 KiB
  };
  const std::vector<Case> cases = {
      {"100 bytes of a hello", Header(512) + std::string(95, '\x01'), 12},
      {"16 KB of a record not yet whole",
       Header(1 << 14) + std::string((16 << 10) - 5, '\x01'), 36},
  };
  const TestCertificates& certs = TestCerts();
  ASSERT_FALSE(certs.server_cert.empty());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A server of its own: one that had them before would reuse the
    // memory they left.
    ServerProcess server(
        "127.0.0.1",
        {"-tls-cert", certs.server_cert, "-tls-key", certs.server_key,
         "-max-per-ip", "1000", "-max-per-ip-10min", "0",
         "-max-handshakes-per-ip", "1000", "-handshake-timeout", "60"});
    ASSERT_TRUE(server.started()) << server.process().Errors();
    long before = SettledKiB(server.pid());
    std::vector<std::unique_ptr<TestPeer>> peers;
    for (int i = 0; i < kPeers; ++i) {
      peers.push_back(std::make_unique<TestPeer>(server.port()));
      ASSERT_TRUE(peers.back()->Send(c.sent));
    }
    ASSERT_TRUE(server.process().WaitForErrors(
        "connect " + peers.back()->address() + "\n"));
    long held = SettledKiB(server.pid());
    ASSERT_GT(before, 0);
    EXPECT_LE((held - before) / kPeers, c.most_kib)
        << "before " << before << " KiB, with them " << held << " KiB";
  }
}

}  // namespace
