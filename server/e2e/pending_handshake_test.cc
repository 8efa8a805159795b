// TLS handshakes that never finish: while their first record is not
// whole each costs the server what it has sent and little more,
// whatever it claims is to come; once they have gone, the memory their
// OpenSSL state took goes back, however steady their count was.

#include <chrono>
#include <deque>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "harness/client_hello.h"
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

// TLS, with every limit per address lifted: the connections all come
// from 127.0.0.1, and wait as long as the test needs.
std::vector<std::string> Options(const TestCertificates& certs) {
  return {"-tls-cert",
          certs.server_cert,
          "-tls-key",
          certs.server_key,
          "-max-per-ip",
          "1000",
          "-max-per-ip-10min",
          "0",
          "-max-handshakes-per-ip",
          "1000",
          "-handshake-timeout",
          "60"};
}

TEST(HalfOpenHandshakes, CostWhatTheyHaveSent) {
#ifdef CHAT_SANITIZED
  GTEST_SKIP() << "the sanitizers' shadow of every byte counts in VmRSS";
#endif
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
    ServerProcess server("127.0.0.1", Options(certs));
    ASSERT_TRUE(server.started()) << server.process().Errors();
    long before = SettledKiB(server.pid());
    std::vector<std::unique_ptr<TestPeer>> peers;
    for (int i = 0; i < kPeers; ++i) {
      peers.push_back(std::make_unique<TestPeer>(server.port()));
      ASSERT_TRUE(peers.back()->Send(c.sent));
    }
    ASSERT_TRUE(server.process().WaitForErrors("connect " +
                                               peers.back()->address() + "\n"));
    long held = SettledKiB(server.pid());
    ASSERT_GT(before, 0);
    EXPECT_LE((held - before) / kPeers, c.most_kib)
        << "before " << before << " KiB, with them " << held << " KiB";
  }
}

// Whole hellos, each answered and then left waiting, renewed so that
// never more are open than a storm of joins or a mass leave would need
// to be noticed: the memory goes back all the same once they stop.
TEST(HalfOpenHandshakes, MemoryGoesBackAfterAFloodAtASteadyCount) {
#ifdef CHAT_SANITIZED
  GTEST_SKIP() << "the sanitizers' allocator gives nothing back on a trim";
#endif
  constexpr size_t kOpen = 200;
  constexpr int kAll = 800;
  std::string hello;
  ASSERT_TRUE(MakeClientHello(&hello).ok());
  const TestCertificates& certs = TestCerts();
  ASSERT_FALSE(certs.server_cert.empty());
  ServerProcess server("127.0.0.1", Options(certs));
  ASSERT_TRUE(server.started()) << server.process().Errors();
  {
    TestPeer first(server.port());  // what OpenSSL sets up once
    ASSERT_TRUE(first.Send(hello));
    ASSERT_TRUE(first.WaitFor("\x16"));
  }
  long before = SettledKiB(server.pid());
  std::deque<std::unique_ptr<TestPeer>> open;
  for (int i = 0; i < kAll; ++i) {
    open.push_back(std::make_unique<TestPeer>(server.port()));
    ASSERT_TRUE(open.back()->Send(hello));
    if (open.size() > kOpen) open.pop_front();
  }
  ASSERT_TRUE(open.back()->WaitFor("\x16"));  // the last one answered
  long held = SettledKiB(server.pid());
  std::string last = open.back()->address();
  open.clear();
  ASSERT_TRUE(server.process().WaitForErrors("disconnect " + last + ": "));
  // Given back within a few seconds: most of what they took.
  long after = held;
  const long most = before + (held - before) / 3;
  for (Clock::time_point end = Clock::now() + 10s;
       after > most && Clock::now() < end;) {
    std::this_thread::sleep_for(200ms);
    after = ProcStatusKiB(server.pid(), "VmRSS");
  }
  ASSERT_GT(held - before, 2000) << "they took too little to tell";
  EXPECT_LE(after, most) << "before " << before << " KiB, with them " << held
                         << " KiB, after " << after << " KiB";
}

}  // namespace
