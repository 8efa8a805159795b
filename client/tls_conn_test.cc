// The client's TLS connection: whom it verifies, how its two flows share
// one TLS object, and what its errors say.

#include "client/tls_conn.h"

#include <errno.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "client/dialer.h"
#include "client/tls_peer_name.h"
#include "client/tls_waiters.h"
#include "gtest/gtest.h"
#include "testsupport/escape.h"
#include "testsupport/test_certificates.h"
#include "testsupport/tls_test_server.h"

namespace {

using namespace std::chrono_literals;

TEST(TlsPeerName, NamesAreHostsAndAddressesAreChecked) {
  struct Case {
    const char* ip;
    const char* tls_name;
    std::string text;  // empty: refused
    bool is_address;
  };
  const std::vector<Case> cases = {
      {"chat.example.org", "", "chat.example.org", false},
      {"localhost", "", "localhost", false},
      {"127.0.0.1", "", "127.0.0.1", true},
      {"[::1]", "", "::1", true},
      {"[fe80::1%eth0]", "", "fe80::1", true},
      {"::1", "", "::1", true},
      // -tls-name wins, whatever -ip is.
      {"127.0.0.1", "chat.example.org", "chat.example.org", false},
      {"chat.example.org", "10.0.0.1", "10.0.0.1", true},
      {"", "localhost", "localhost", false},
      // Not addresses: checked as names, which no certificate carries.
      {"127.1", "", "127.1", false},
      {"[chat.example.org]", "", "[chat.example.org]", false},
      // Nothing to check against.
      {"", "", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.ip) + " / " + c.tls_name);
    TlsPeerName peer;
    Status s = ChooseTlsPeerName(c.ip, c.tls_name, &peer);
    if (c.text.empty()) {
      EXPECT_FALSE(s.ok());
      continue;
    }
    ASSERT_TRUE(s.ok()) << s.message();
    EXPECT_EQ(peer.text, c.text);
    EXPECT_EQ(peer.is_address, c.is_address);
  }
  TlsPeerName peer;
  EXPECT_FALSE(ChooseTlsPeerName(std::string("a\0b", 3), "", &peer).ok());
}

TEST(TlsWaiters, ACallWakesTheOtherFlowOnlyWhenItMovedWhatThatOneAwaits) {
  using W = TlsWaiters;
  struct Case {
    W::Want other;  // what the other flow sleeps for
    bool read, wrote;
    bool wake;
  };
  const std::vector<Case> cases = {
      {W::kNothing, true, true, false},     // nobody asleep
      {W::kReadable, false, false, false},  // nothing moved
      {W::kReadable, true, false, true},    // took in its records
      {W::kReadable, false, true, false},   // its input is still to come
      {W::kWritable, false, true, true},    // may have sent what it queued
      {W::kWritable, true, false, false},   // the socket is no fuller
      {W::kWritable, true, true, true},
  };
  for (W::Side side : {W::kReader, W::kWriter}) {
    const W::Side other = side == W::kReader ? W::kWriter : W::kReader;
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message()
                   << "side " << side << " other waits " << c.other << " read "
                   << c.read << " wrote " << c.wrote);
      W waiters;
      waiters.Sleeping(side, W::kReadable);  // its own sleep is no matter
      waiters.Awake(side);
      if (c.other != W::kNothing) waiters.Sleeping(other, c.other);
      EXPECT_EQ(waiters.MustWake(side, c.read, c.wrote), c.wake);
      EXPECT_EQ(waiters.Waiting(other), c.wake ? W::kNothing : c.other);
      // Woken once: the next call leaves it be until it sleeps again.
      if (c.wake) {
        EXPECT_FALSE(waiters.MustWake(side, true, true));
      }
    }
  }
}

// A client's TLS connection to `server`, handshake done; null (with the
// test failed) otherwise.
std::unique_ptr<TlsConn> Connect(TlsTestServer* server) {
  TcpConn tcp;
  Status s = Dial("127.0.0.1:" + std::to_string(server->port()), &tcp);
  EXPECT_TRUE(s.ok()) << s.message();
  if (!s.ok()) return nullptr;
  std::unique_ptr<TlsClientContext> context;
  s = TlsClientContext::Make(TestCerts().ca, &context);
  EXPECT_TRUE(s.ok()) << s.message();
  if (!s.ok()) return nullptr;
  auto accepted =
      std::async(std::launch::async, [&] { return server->Accept(); });
  std::unique_ptr<TlsConn> conn;
  s = TlsConn::Handshake(*context, std::move(tcp), {"127.0.0.1", true}, &conn);
  EXPECT_TRUE(accepted.get()) << server->error();
  EXPECT_TRUE(s.ok()) << s.message();
  return s.ok() ? std::move(conn) : nullptr;
}

// Bytes that show where they were cut or reordered.
std::string Pattern(size_t size, char salt) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) {
    bytes[i] = static_cast<char>((i * 131 + i / 4096 + salt) & 0xff);
  }
  return bytes;
}

// The server stops reading while the client writes far more than the
// sockets hold; meanwhile the server sends as much, which the client must
// go on receiving. A writer that held the TLS object while it waited
// would stall both sides until the deadline.
TEST(TlsConn, AWriterStalledByTheServerNeverStopsTheReader) {
  // Far more than the sockets hold: the system grows a receiving buffer
  // only as fast as its reader reads, and sending buffers to 4 MiB.
  constexpr size_t kEachWay = 16 << 20;
  for (int version : {TLS1_2_VERSION, TLS1_3_VERSION}) {
    SCOPED_TRACE(version == TLS1_2_VERSION ? "TLS 1.2" : "TLS 1.3");
    const TestCertificates& certs = TestCerts();
    TlsTestServer server(certs.server_cert, certs.server_key);
    server.SetMaxVersion(version);
    std::unique_ptr<TlsConn> conn = Connect(&server);
    ASSERT_NE(conn, nullptr);

    const std::string to_client = Pattern(kEachWay, 1);
    const std::string to_server = Pattern(kEachWay, 2);
    std::atomic<bool> written{false};
    std::string written_error;
    std::thread writer([&] {
      // Line by line, as the client sends its requests.
      for (size_t at = 0; at < to_server.size(); at += 1000) {
        Status s = conn->Write(std::string_view(to_server).substr(at, 1000));
        if (!s.ok()) {
          written_error = s.message();
          break;
        }
      }
      written = true;
    });
    std::string got;
    ssize_t last = 1;
    std::thread reader([&] {
      std::vector<char> buffer(32768);
      while (got.size() < to_client.size()) {
        last = conn->Read(buffer.data(), buffer.size());
        if (last <= 0) break;
        got.append(buffer.data(), static_cast<size_t>(last));
      }
    });

    bool sent = server.Send(to_client);
    EXPECT_TRUE(sent) << server.error();
    // The premise: the writer was held up by the server all along.
    EXPECT_FALSE(written);
    bool received = sent && server.ReceiveAtLeast(to_server.size());
    EXPECT_TRUE(received) << server.error();
    if (!sent || !received) server.Cut();  // frees both flows
    writer.join();
    reader.join();
    EXPECT_EQ(written_error, "");
    EXPECT_GT(last, 0);
    EXPECT_TRUE(got == to_client) << got.size() << " bytes received";
    EXPECT_TRUE(server.received() == to_server)
        << server.received().size() << " bytes sent";
  }
}

// A TLS 1.3 server may ask for new keys at any time; the reader answers
// (a write of its own, under the lock the writer uses too) while the
// writer goes on. OpenSSL answers before it reads further, so a server
// that asks and then stops reading stalls the reader until it reads
// again: it is not asked here.
TEST(TlsConn, NewKeysAskedForByTheServerAreAnsweredWhileBothFlowsRun) {
  constexpr size_t kEachWay = 2 << 20;
  constexpr size_t kStep = 128 << 10;
  const TestCertificates& certs = TestCerts();
  TlsTestServer server(certs.server_cert, certs.server_key);
  std::unique_ptr<TlsConn> conn = Connect(&server);
  ASSERT_NE(conn, nullptr);
  const std::string to_client = Pattern(kEachWay, 3);
  const std::string to_server = Pattern(kEachWay, 4);
  std::string written_error;
  std::thread writer([&] {
    for (size_t at = 0; at < to_server.size(); at += 1000) {
      Status s = conn->Write(std::string_view(to_server).substr(at, 1000));
      if (!s.ok()) {
        written_error = s.message();
        break;
      }
    }
  });
  std::string got;
  std::thread reader([&] {
    std::vector<char> buffer(32768);
    while (got.size() < to_client.size()) {
      ssize_t n = conn->Read(buffer.data(), buffer.size());
      if (n <= 0) break;
      got.append(buffer.data(), static_cast<size_t>(n));
    }
  });
  bool ok = true;
  for (size_t at = 0; ok && at < kEachWay; at += kStep) {
    ok = server.KeyUpdate() &&
         server.Send(std::string_view(to_client).substr(at, kStep)) &&
         server.ReceiveAtLeast(at + kStep);
  }
  EXPECT_TRUE(ok) << server.error();
  if (!ok) server.Cut();  // frees both flows
  writer.join();
  reader.join();
  EXPECT_EQ(written_error, "");
  EXPECT_TRUE(got == to_client) << got.size() << " bytes received";
  EXPECT_TRUE(server.received() == to_server)
      << server.received().size() << " bytes sent";
}

// How the server's end of the stream reads to the receiver: the end for
// an orderly close, with or without close_notify, an error otherwise.
TEST(TlsConn, TheStreamEndsAsTheServerEndsIt) {
  struct Case {
    const char* name;
    void (*end)(TlsTestServer*);
    ssize_t result;
    std::string error;  // after "read tcp LOCAL->REMOTE: "
  };
  const std::vector<Case> cases = {
      {"close_notify", [](TlsTestServer* s) { s->CloseNotify(); }, 0, ""},
      {"closed without close_notify", [](TlsTestServer* s) { s->Cut(); }, 0,
       ""},
      {"reset", [](TlsTestServer* s) { s->Reset(); }, -1,
       "read: connection reset by peer"},
      // An application-data record that no key made.
      {"forged record",
       [](TlsTestServer* s) {
         s->SendRaw(std::string("\x17\x03\x03\x00\x20", 5) +
                    std::string(32, 'x'));
       },
       -1, "tls: decryption failed or bad record mac"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TestCertificates& certs = TestCerts();
    TlsTestServer server(certs.server_cert, certs.server_key);
    std::unique_ptr<TlsConn> conn = Connect(&server);
    ASSERT_NE(conn, nullptr);
    ASSERT_TRUE(server.Send("before the end\n"));
    char buffer[256];
    std::string got;
    while (got.size() < 15) {
      ssize_t n = conn->Read(buffer, sizeof buffer);
      ASSERT_GT(n, 0);
      got.append(buffer, static_cast<size_t>(n));
    }
    EXPECT_EQ(got, "before the end\n");
    c.end(&server);
    ssize_t n = conn->Read(buffer, sizeof buffer);
    int error = errno;
    EXPECT_EQ(n, c.result);
    if (n < 0) {
      std::string text = conn->ReadErrorText(error);
      std::string head = "read tcp 127.0.0.1:";
      EXPECT_EQ(text.substr(0, head.size()), head) << text;
      std::string tail =
          "->127.0.0.1:" + std::to_string(server.port()) + ": " + c.error;
      EXPECT_TRUE(text.size() > tail.size() &&
                  text.substr(text.size() - tail.size()) == tail)
          << text;
    }
    server.Cut();
  }
}

// A write after the server has gone names the TCP ends and the system's
// reason, as a plain connection's does.
TEST(TlsConn, WritesToAServerThatHasGoneFailWithTheSystemsReason) {
  const TestCertificates& certs = TestCerts();
  TlsTestServer server(certs.server_cert, certs.server_key);
  std::unique_ptr<TlsConn> conn = Connect(&server);
  ASSERT_NE(conn, nullptr);
  server.Reset();
  Status s;
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (s.ok() && std::chrono::steady_clock::now() < deadline) {
    s = conn->Write("hello\n");
    std::this_thread::sleep_for(1ms);
  }
  ASSERT_FALSE(s.ok());
  std::string head = "write tcp 127.0.0.1:";
  EXPECT_EQ(s.message().substr(0, head.size()), head) << s.message();
  const std::string tails[] = {": write: broken pipe",
                               ": write: connection reset by peer"};
  bool matched = false;
  for (const std::string& tail : tails) {
    std::string want = "->127.0.0.1:" + std::to_string(server.port()) + tail;
    matched = matched ||
              (s.message().size() > want.size() &&
               s.message().substr(s.message().size() - want.size()) == want);
  }
  EXPECT_TRUE(matched) << s.message();
}

TEST(TlsClientContext, TrustedCertificatesThatCannotBeReadAreRefused) {
  struct Case {
    std::string file;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"/nonexistent/ca.pem",
       "tls: open /nonexistent/ca.pem: no such file or directory"},
      {"/dev/null", "tls: /dev/null: no certificate or crl found"},
  };
  for (const Case& c : cases) {
    std::unique_ptr<TlsClientContext> context;
    Status s = TlsClientContext::Make(c.file, &context);
    EXPECT_FALSE(s.ok());
    EXPECT_EQ(s.message(), c.error);
  }
}

}  // namespace
