// The server with TLS, end to end, against TLS clients nobody here wrote:
// openssl s_client and ncat --ssl, each verifying the server against the
// test authority. Peers that do not speak TLS, or stall in the
// handshake, are closed without a word and never reach the room; SIGHUP
// swaps the certificate for the next handshakes.

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/ssl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/find_program.h"
#include "gtest/gtest.h"
#include "harness/proc_stats.h"
#include "testsupport/child_process.h"
#include "testsupport/client_session.h"
#include "testsupport/escape.h"
#include "testsupport/occurrences.h"
#include "testsupport/server_process.h"
#include "testsupport/test_certificates.h"
#include "testsupport/test_peer.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// CPU seconds process `pid` has used, user and system; -1 if unknown.
double CpuSeconds(pid_t pid) {
  int64_t ticks = 0;
  if (!CpuTicks(pid, &ticks).ok()) return -1;
  return static_cast<double>(ticks) /
         static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// A TLS client whose records are cut where the test says: a blocking
// socket whose every wait is bounded by the test's deadline.
class RecordPeer {
 public:
  explicit RecordPeer(int port) : tcp_(port) {
    timeval limit{kDeadline.count() / 1000, 0};
    ::setsockopt(tcp_.fd(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::setsockopt(tcp_.fd(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    ctx_ = SSL_CTX_new(TLS_client_method());
    SSL_CTX_load_verify_locations(ctx_, TestCerts().ca.c_str(), nullptr);
    SSL_CTX_set_verify(ctx_, SSL_VERIFY_PEER, nullptr);
    ssl_ = SSL_new(ctx_);
    SSL_set_fd(ssl_, tcp_.fd());
    SSL_set1_host(ssl_, "localhost");
    connected_ = tcp_.connected() && SSL_connect(ssl_) == 1;
  }
  ~RecordPeer() {
    SSL_free(ssl_);
    SSL_CTX_free(ctx_);
  }

  bool connected() const { return connected_; }

  // Sends `data` as records of `sizes` (each up to 16 KiB), then `raw`
  // straight to the socket, past TLS, all in one go.
  bool Send(const std::string& data, const std::vector<size_t>& sizes,
            std::string_view raw = {}) {
    int on = 1, off = 0;
    ::setsockopt(tcp_.fd(), IPPROTO_TCP, TCP_CORK, &on, sizeof on);
    size_t at = 0;
    for (size_t size : sizes) {
      if (SSL_write(ssl_, data.data() + at, static_cast<int>(size)) !=
          static_cast<int>(size)) {
        return false;
      }
      at += size;
    }
    bool sent = raw.empty() || tcp_.Send(raw);
    ::setsockopt(tcp_.fd(), IPPROTO_TCP, TCP_CORK, &off, sizeof off);
    return sent && at == data.size();
  }

  // Reads until `text` has come `times` times.
  bool WaitFor(const std::string& text, size_t times) {
    Clock::time_point deadline = Clock::now() + kDeadline;
    while (Occurrences(received_, text) < times && Clock::now() < deadline) {
      char buffer[16384];
      int n = SSL_read(ssl_, buffer, sizeof buffer);
      if (n <= 0) return false;
      received_.append(buffer, static_cast<size_t>(n));
    }
    return Occurrences(received_, text) >= times;
  }

  const std::string& received() const { return received_; }

 private:
  TestPeer tcp_;
  SSL_CTX* ctx_ = nullptr;
  SSL* ssl_ = nullptr;
  bool connected_ = false;
  std::string received_;
};

class TlsServer : public ::testing::Test {
 protected:
  void SetUp() override {
    openssl_ = FindProgram("openssl");
    ncat_ = FindProgram("ncat");
    ASSERT_FALSE(openssl_.empty()) << "openssl is missing (tools/setup.sh)";
    ASSERT_FALSE(ncat_.empty()) << "ncat is missing (tools/setup.sh)";
    const TestCertificates& certs = TestCerts();
    ASSERT_FALSE(certs.ca.empty());
    // Files of this test's own, which it may overwrite.
    folder_ = certs.folder + "/" +
              ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::filesystem::create_directories(folder_);
    cert_ = folder_ + "/cert.pem";
    key_ = folder_ + "/key.pem";
    Install(certs.server_cert, certs.server_key);
  }

  // Puts a certificate and its key where the server reads them.
  void Install(const std::string& cert, const std::string& key) {
    auto overwrite = std::filesystem::copy_options::overwrite_existing;
    std::filesystem::copy_file(cert, cert_, overwrite);
    std::filesystem::copy_file(key, key_, overwrite);
  }

  // A TLS server on 127.0.0.1 with `options` as well.
  void Start(std::vector<std::string> options = {}) {
    options.insert(options.end(), {"-tls-cert", cert_, "-tls-key", key_});
    server_ = std::make_unique<ServerProcess>("127.0.0.1", options);
    ASSERT_TRUE(server_->started()) << server_->process().Errors();
  }

  std::string Port() const { return std::to_string(server_->port()); }

  // openssl s_client, verifying the server as localhost; `quiet`: its
  // output is only what the server sends.
  std::unique_ptr<ChildProcess> SClient(bool quiet = true) {
    std::vector<std::string> argv = {openssl_,
                                     "s_client",
                                     "-connect",
                                     "127.0.0.1:" + Port(),
                                     "-CAfile",
                                     TestCerts().ca,
                                     "-verify_return_error",
                                     "-verify_hostname",
                                     "localhost",
                                     "-nocommands"};
    if (quiet) argv.push_back("-quiet");
    return std::make_unique<ChildProcess>(argv);
  }

  std::unique_ptr<ChildProcess> Ncat() {
    return std::make_unique<ChildProcess>(std::vector<std::string>{
        ncat_, "-4", "--ssl", "--ssl-verify", "--ssl-trustfile", TestCerts().ca,
        "localhost", Port()});
  }

  // The common name of the certificate a new s_client is shown.
  std::string NameShown() {
    std::unique_ptr<ChildProcess> probe = SClient(/*quiet=*/false);
    probe->CloseInput();
    probe->Wait();
    std::string out = probe->Output();
    size_t at = out.find("subject=CN = ");
    if (at == std::string::npos) return "none in: " + out + probe->Errors();
    at += 13;
    return out.substr(at, out.find('\n', at) - at);
  }

  std::string Log() { return server_->process().Errors(); }

  std::string openssl_, ncat_;
  std::string folder_, cert_, key_;
  std::unique_ptr<ServerProcess> server_;
};

TEST_F(TlsServer, RealClientsChatThroughIt) {
  // No flood control: the bursts go through whole. Everybody comes from
  // one address.
  Start({"-flood-rate", "0", "-max-per-ip", "100", "-max-per-ip-10min", "0",
         "-max-handshakes-per-ip", "100"});
  // Peers that stall in their handshakes hold nobody up.
  std::vector<std::unique_ptr<TestPeer>> stalled;
  for (int i = 0; i < 20; ++i) {
    stalled.push_back(std::make_unique<TestPeer>(server_->port()));
    if (i % 2 == 1) {
      ASSERT_TRUE(stalled.back()->Send("\x16\x03\x01\x02"));
    }
  }
  std::unique_ptr<ChildProcess> s_client = SClient();
  ASSERT_TRUE(s_client->WaitForOutput(" joined\n"))
      << s_client->Errors() << Log();
  std::unique_ptr<ChildProcess> ncat = Ncat();
  ASSERT_TRUE(ncat->WaitForOutput(" joined\n")) << ncat->Errors() << Log();

  // And this project's own client, verifying the server by its address.
  ChildProcess own({ClientBinary(), "-ip", "127.0.0.1", "-port", Port(),
                    "-tls-ca", TestCerts().ca});
  ASSERT_TRUE(own.WaitForOutput("0.退出\n")) << own.Output() << Log();
  own.Write("3\nown\n1\n");
  ASSERT_TRUE(ncat->WaitForOutput(" is now own\n")) << Escape(ncat->Output());

  s_client->Write("hello from s_client\n");
  EXPECT_TRUE(ncat->WaitForOutput(": hello from s_client\n"))
      << Escape(ncat->Output()) << ncat->Errors();
  EXPECT_TRUE(own.WaitForOutput(": hello from s_client\n"))
      << Escape(own.Output());
  ncat->Write("hello from ncat\n");
  EXPECT_TRUE(s_client->WaitForOutput(": hello from ncat\n"))
      << Escape(s_client->Output());
  EXPECT_TRUE(own.WaitForOutput(": hello from ncat\n")) << Escape(own.Output());
  own.Write("你好\n");
  EXPECT_TRUE(s_client->WaitForOutput("own: 你好\n"))
      << Escape(s_client->Output());
  EXPECT_TRUE(ncat->WaitForOutput("own: 你好\n")) << Escape(ncat->Output());

  // Bursts far past one record and one read, in one write: every line
  // arrives, in order, however the records fall. (ncat as the receiver
  // may keep the tail of a burst to itself until more comes: it reads
  // records in smaller pieces than they come in, and waits for the
  // socket before reading what is left of one.) Each burst's lines end
  // in its own name: the whole room gets both, and the reader may still
  // be taking in the first while the second comes, whose lines must not
  // be counted or waited for in its place.
  std::unique_ptr<ChildProcess> reader = SClient();
  ASSERT_TRUE(reader->WaitForOutput(" joined\n")) << reader->Errors();
  struct Burst {
    std::string what;
    ChildProcess* from;
    ChildProcess* to;
  };
  for (const Burst& burst :
       {Burst{"from ncat", ncat.get(), s_client.get()},
        Burst{"from s_client", s_client.get(), reader.get()}}) {
    SCOPED_TRACE(burst.what);
    std::string lines, tail = std::string(50, '.') + " " + burst.what;
    constexpr int kLines = 3000;
    for (int i = 0; i < kLines; ++i) {
      lines += "burst " + std::to_string(i) + " " + tail + "\n";
    }
    size_t from = burst.to->Output().size();
    burst.from->Write(lines);
    // The whole last line: its start may come in a record before its end.
    std::string last =
        ": burst " + std::to_string(kLines - 1) + " " + tail + "\n";
    ASSERT_TRUE(burst.to->WaitForOutput(last, from))
        << Occurrences(burst.to->Output().substr(from), tail + "\n")
        << " lines came; " << burst.from->Errors() << Log();
    std::string got = burst.to->Output().substr(from);
    EXPECT_EQ(Occurrences(got, tail + "\n"), static_cast<size_t>(kLines));
    size_t at = 0;
    for (int i = 0; i < kLines; ++i) {
      at = got.find(": burst " + std::to_string(i) + " " + tail + "\n", at);
      ASSERT_NE(at, std::string::npos) << "line " << i << " out of order";
    }
  }
  // The stalled peers never joined: the room holds the four clients,
  // three still named after their addresses. The second answer marks the
  // end of the first.
  size_t from = s_client->Output().size();
  s_client->Write("who\nwho\n");
  ASSERT_TRUE(s_client->WaitForOutput("online users:\n", from));
  size_t second = s_client->Output().find("online users:\n", from) + 1;
  ASSERT_TRUE(s_client->WaitForOutput("online users:\n", second));
  std::string listed = s_client->Output().substr(from);
  listed = listed.substr(0, listed.find("online users:\n", 1));
  EXPECT_EQ(Occurrences(listed, "\n127.0.0.1:"), 3u) << listed;
  EXPECT_EQ(Occurrences(listed, "\nown\n"), 1u) << listed;
}

// However the client's records fall against the server's reads, every
// request is handled: bytes OpenSSL holds past a full read buffer are
// not signalled by the socket, and must not wait for more to come.
TEST_F(TlsServer, RequestsInRecordsOfAnySizeAreAllHandled) {
  struct Case {
    std::string what;
    std::vector<size_t> sizes;
  };
  const std::vector<Case> cases = {
      {"a small record, then full ones past the read buffer",
       {1000, 16384, 16384, 16384, 16384}},
      {"full records that straddle the read buffer",
       {16383, 16384, 16384, 16384, 16384, 16385 - 4}},
      {"records of every odd size", {1, 3, 4093, 9999, 17, 16383, 12000, 12}},
  };
  Start({"-flood-rate", "0"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    size_t total = 0;
    for (size_t size : c.sizes) total += size;
    ASSERT_EQ(total % 4, 0u);
    std::string requests;
    for (size_t i = 0; i < total / 4; ++i) requests += "who\n";
    RecordPeer peer(server_->port());
    ASSERT_TRUE(peer.connected()) << Log();
    ASSERT_TRUE(peer.WaitFor(" joined\n", 1));
    ASSERT_TRUE(peer.Send(requests, c.sizes));
    EXPECT_TRUE(peer.WaitFor("online users:\n", total / 4))
        << Occurrences(peer.received(), "online users:\n") << " of "
        << total / 4;
  }
}

// A record that has come in part waits for the rest without costing the
// server anything meanwhile, and is handled once it is whole.
TEST_F(TlsServer, HalfARecordIsWaitedForQuietly) {
  Start();
  RecordPeer peer(server_->port());
  ASSERT_TRUE(peer.connected()) << Log();
  ASSERT_TRUE(peer.WaitFor(" joined\n", 1));
  // A whole record with a request, then the header of an application
  // data record of 64 bytes and 10 of them.
  ASSERT_TRUE(peer.Send(
      "who\n", {4},
      std::string("\x17\x03\x03\x00\x40", 5) + std::string(10, '\x55')));
  EXPECT_TRUE(peer.WaitFor("online users:\n", 1));
  double before = CpuSeconds(server_->pid());
  std::this_thread::sleep_for(1s);
  double used = CpuSeconds(server_->pid()) - before;
  ASSERT_GE(before, 0);
  EXPECT_LT(used, 0.2) << "the server spun while it waited";
  // The rest of it is no record anybody made: the server says why it
  // closes the connection.
  ASSERT_TRUE(peer.Send("", {}, std::string(54, '\x55')));
  EXPECT_TRUE(server_->process().WaitForErrors(": TLS read failed: ")) << Log();
}

TEST_F(TlsServer, PeersWithoutTlsAreToldAndClosed) {
  struct Case {
    std::string what;
    std::string sends;
    std::string logged;  // why it was closed
    bool may_get_alert;  // a TLS client that sent a broken hello
  };
  const std::vector<Case> cases = {
      {"a plain line", "who\n", "TLS handshake failed: not a TLS client",
       false},
      {"an HTTP request", "GET / HTTP/1.1\r\nHost: x\r\n\r\n",
       "TLS handshake failed: not a TLS client", false},
      {"a request with a line feed only", "\n",
       "TLS handshake failed: not a TLS client", false},
      {"a broken hello", std::string("\x16\x03\x01\x00\x05hello", 10),
       "TLS handshake failed: ", true},
      {"a hello cut short, then the end",
       std::string("\x16\x03\x01\x02\x00\x01", 6),
       "TLS handshake failed: ", true},
      {"nothing at all", "", "TLS handshake not finished in time", false},
  };
  Start({"-handshake-timeout", "1"});
  std::unique_ptr<ChildProcess> watcher = Ncat();
  ASSERT_TRUE(watcher->WaitForOutput(" joined\n")) << watcher->Errors();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestPeer peer(server_->port());
    ASSERT_TRUE(peer.connected());
    Clock::time_point start = Clock::now();
    ASSERT_TRUE(peer.Send(c.sends));
    if (c.what.find("then the end") != std::string::npos) {
      peer.ShutdownSending();
    }
    EXPECT_TRUE(peer.WaitForEnd());
    Clock::duration took = Clock::now() - start;
    // At most a TLS alert record for a peer that began as TLS; one plain
    // line for a plain one, and nothing for one silent until the timeout.
    if (c.may_get_alert && !peer.received().empty()) {
      EXPECT_EQ(peer.received().substr(0, 5),
                std::string("\x15\x03\x03\0\x02", 5))
          << Escape(peer.received());
      EXPECT_EQ(peer.received().size(), 7u) << Escape(peer.received());
    } else if (c.may_get_alert || c.sends.empty()) {
      EXPECT_EQ(peer.received(), "") << Escape(peer.received());
    } else {
      EXPECT_EQ(peer.received(),
                "this port speaks TLS: connect with TLS, for instance "
                "chat-client -tls\n")
          << Escape(peer.received());
    }
    EXPECT_TRUE(server_->process().WaitForErrors(
        "disconnect " + peer.address() + ": " + c.logged))
        << Log();
    if (c.sends.empty()) {
      EXPECT_GE(took, 900ms);
    } else {
      EXPECT_LT(took, 900ms);  // at once, not at the timeout
    }
  }
  // None of them was ever in the room: the watcher heard only of itself.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(Occurrences(watcher->Output(), "\n"), 1u)
      << Escape(watcher->Output());
}

TEST_F(TlsServer, StalledHandshakesCountAgainstTheirAddress) {
  Start({"-handshake-timeout", "1", "-max-per-ip", "2"});
  TestPeer first(server_->port()), second(server_->port());
  ASSERT_TRUE(server_->process().WaitForErrors("connect " + second.address()));
  // A third from the address is refused while those two wait, without
  // the plain line a TLS client could not read...
  TestPeer third(server_->port());
  EXPECT_TRUE(third.WaitForEnd());
  EXPECT_EQ(third.received(), "");
  EXPECT_TRUE(server_->process().WaitForErrors("refuse " + third.address()))
      << Log();
  // ...and taken once they are cut.
  EXPECT_TRUE(first.WaitForEnd());
  EXPECT_TRUE(second.WaitForEnd());
  std::unique_ptr<ChildProcess> s_client = SClient();
  s_client->Write("who\n");
  EXPECT_TRUE(s_client->WaitForOutput("online users:\n"))
      << s_client->Errors() << Log();
}

// Half-open handshakes from many addresses, more than there are places:
// they have a room of their own, half the places, where a newcomer takes
// the oldest one's place, so a real client still gets in.
TEST_F(TlsServer, HalfOpenHandshakesLeaveRoomForRealClients) {
  Start({"-max-conns", "40"});
  std::vector<std::unique_ptr<TestPeer>> stalled;
  for (int i = 0; i < 50; ++i) {
    std::string source = "127.0.0." + std::to_string(10 + i % 10);
    stalled.push_back(std::make_unique<TestPeer>(server_->port(), "127.0.0.1",
                                                 false, source.c_str()));
    ASSERT_TRUE(stalled.back()->Send("\x16\x03\x01\x02"));
  }
  ASSERT_TRUE(server_->process().WaitForErrors(
      "connect " + stalled.back()->address() + "\n"))
      << Log();
  std::unique_ptr<ChildProcess> s_client = SClient();
  s_client->Write("who\n");
  EXPECT_TRUE(s_client->WaitForOutput("online users:\n"))
      << s_client->Errors() << Log();
  EXPECT_NE(Log().find(": TLS handshake crowded out by newer ones\n"),
            std::string::npos);
}

TEST_F(TlsServer, HangupReloadsTheCertificate) {
  Start();
  EXPECT_EQ(NameShown(), "localhost");
  std::unique_ptr<ChildProcess> before = Ncat();
  ASSERT_TRUE(before->WaitForOutput(" joined\n")) << before->Errors();

  const std::string renewed_cert = folder_ + "/renewed.pem";
  const std::string renewed_key = folder_ + "/renewed.key";
  ASSERT_TRUE(IssueTestCertificate("renewed.localhost",
                                   {"DNS:localhost", "IP:127.0.0.1"},
                                   renewed_cert, renewed_key));
  const std::string garbage = folder_ + "/garbage.pem";
  std::ofstream(garbage) << "not a certificate\n";
  const std::string missing = folder_ + "/missing.pem";
  // The certificate followed by every authority the system trusts: no
  // client takes so long a chain. Then followed by its own authority.
  const TestCertificates& certs = TestCerts();
  auto concatenated = [&](const std::string& name,
                          const std::vector<std::string>& files) {
    std::string path = folder_ + "/" + name;
    std::ofstream out(path, std::ios::binary);
    for (const std::string& file : files) {
      out << std::ifstream(file, std::ios::binary).rdbuf();
    }
    return path;
  };
  const std::string with_bundle =
      concatenated("with-bundle.pem",
                   {certs.server_cert, "/etc/ssl/certs/ca-certificates.crt"});
  const std::string with_ca =
      concatenated("with-ca.pem", {certs.server_cert, certs.ca});

  struct Case {
    std::string what;
    std::string cert, key;  // installed before the signal; "" removes
    std::string logged;
    std::string shown;  // the name the next handshake shows
  };
  const std::vector<Case> cases = {
      {"a renewed certificate", renewed_cert, renewed_key,
       "reload: TLS certificate " + cert_ +
           ": CN=renewed.localhost, valid "
           "until ",
       "renewed.localhost"},
      {"a file that is no certificate", garbage, renewed_key,
       "reload failed, keeping the TLS certificate in use "
       "(CN=renewed.localhost, valid until ",
       "renewed.localhost"},
      {"a missing key", renewed_cert, "",
       ": TLS key " + key_ + ": no such file or directory\n",
       "renewed.localhost"},
      {"a key of another certificate", certs.server_cert, renewed_key,
       ": TLS key " + key_ + ": ", "renewed.localhost"},
      {"the certificate and the system's authorities", with_bundle,
       certs.server_key, "): TLS certificate " + cert_ + ": certificate 2 (",
       "renewed.localhost"},
      {"the certificate and its authority", with_ca, certs.server_key,
       "reload: TLS certificate " + cert_ + ": CN=localhost, valid until ",
       "localhost"},
      {"the old certificate again", certs.server_cert, certs.server_key,
       "reload: TLS certificate " + cert_ + ": CN=localhost, valid until ",
       "localhost"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(cert_);
    std::filesystem::remove(key_);
    auto copy = [](const std::string& from, const std::string& to) {
      if (!from.empty()) std::filesystem::copy_file(from, to);
    };
    copy(c.cert, cert_);
    copy(c.key, key_);
    size_t seen = Log().size();
    ASSERT_EQ(::kill(server_->pid(), SIGHUP), 0);
    ASSERT_TRUE(server_->process().WaitForErrors("reload"));
    Clock::time_point deadline = Clock::now() + 10s;
    while (Log().find('\n', Log().find("reload", seen)) == std::string::npos &&
           Clock::now() < deadline) {
      std::this_thread::sleep_for(10ms);
    }
    std::string said = Log().substr(seen);
    EXPECT_NE(said.find(c.logged), std::string::npos) << said;
    EXPECT_EQ(NameShown(), c.shown);
  }
  // The connection made before it all still works.
  std::unique_ptr<ChildProcess> after = SClient();
  after->Write("still here?\n");
  EXPECT_TRUE(before->WaitForOutput(": still here?\n")) << Log();
}

// A stop tells every client in the room, over TLS; one still in its
// handshake is closed without a word and does not hold the stop up.
TEST_F(TlsServer, StopTellsClientsAndDropsHandshakes) {
  Start();
  TestPeer stalled(server_->port());
  ASSERT_TRUE(stalled.Send("\x16\x03\x01"));
  std::unique_ptr<ChildProcess> s_client = SClient();
  ASSERT_TRUE(s_client->WaitForOutput(" joined\n")) << s_client->Errors();
  Clock::time_point sent = Clock::now();
  ASSERT_EQ(::kill(server_->pid(), SIGTERM), 0);
  ExitStatus status = server_->process().Wait();
  EXPECT_TRUE(status.exited);
  EXPECT_EQ(status.code, 0);
  EXPECT_LT(Clock::now() - sent, 900ms);  // nobody waited for
  EXPECT_TRUE(s_client->WaitForOutput("server shutting down\n"))
      << Escape(s_client->Output());
  EXPECT_TRUE(stalled.WaitForEnd());
  EXPECT_EQ(stalled.received(), "");
  EXPECT_NE(Log().find("disconnect " + stalled.address() +
                       ": server shutting down\n"),
            std::string::npos)
      << Log();
}

// Handshakes run in the loop that serves everybody, so they must never
// wait on a socket: a client that stalls in one, or a flood of them,
// costs the others at most a moment. (Sanitizers slow the server
// several times over, and a busy machine takes its share; the bound
// still catches a loop that waits, which would stall for the whole
// handshake timeout.)
TEST_F(TlsServer, HandshakesDoNotHoldUpTheRoom) {
#ifdef CHAT_SANITIZED
  constexpr auto kLatency = 4000ms;
#else
  constexpr auto kLatency = 1000ms;
#endif
  Start({"-max-per-ip", "100000", "-max-per-ip-10min", "0",
         "-max-handshakes-per-ip", "100000"});
  RecordPeer a(server_->port()), b(server_->port());
  ASSERT_TRUE(a.connected() && b.connected()) << Log();
  ASSERT_TRUE(a.WaitFor(" joined\n", 2));
  struct Attack {
    std::string what;
    std::function<void(Clock::time_point until)> run;
  };
  const int port = server_->port();
  const std::vector<Attack> attacks = {
      {"a hundred hellos stalled half way",
       [port](Clock::time_point until) {
         std::vector<std::unique_ptr<TestPeer>> stalled;
         for (int i = 0; i < 100; ++i) {
           stalled.push_back(std::make_unique<TestPeer>(port));
           stalled.back()->Send(std::string("\x16\x03\x01\x01\x00\x01", 6));
         }
         std::this_thread::sleep_until(until);
       }},
      {"full handshakes one after the other",
       [port](Clock::time_point until) {
         while (Clock::now() < until) RecordPeer newcomer(port);
       }},
  };
  for (const Attack& attack : attacks) {
    SCOPED_TRACE(attack.what);
    Clock::time_point until = Clock::now() + 2s;
    std::thread attacker([&] { attack.run(until); });
    Clock::duration worst{};
    for (int i = 0; Clock::now() < until; ++i) {
      std::string line = attack.what + " " + std::to_string(i);
      Clock::time_point sent = Clock::now();
      ASSERT_TRUE(a.Send(line + "\n", {line.size() + 1}));
      ASSERT_TRUE(b.WaitFor(": " + line + "\n", 1));
      worst = std::max(worst, Clock::now() - sent);
      std::this_thread::sleep_for(100ms);
    }
    attacker.join();
    EXPECT_LE(worst, kLatency)
        << std::chrono::duration_cast<std::chrono::milliseconds>(worst).count()
        << " ms";
  }
}

TEST(PlainServer, HangupIsNoLongerFatal) {
  ServerProcess server;
  ASSERT_TRUE(server.started());
  ASSERT_EQ(::kill(server.pid(), SIGHUP), 0);
  EXPECT_TRUE(server.process().WaitForErrors(
      "reload: nothing to reload without TLS\n"));
  TestPeer peer(server.port());
  ASSERT_TRUE(peer.Send("who\n"));
  EXPECT_TRUE(peer.WaitFor("online users:\n"));
}

}  // namespace
