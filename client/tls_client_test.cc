// The client over TLS end to end: the built binary against TLS servers
// nobody here wrote (openssl s_server, ncat --ssl --chat), against plain
// servers, and against a TLS server in the test that ends the session.

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "base/find_program.h"
#include "gtest/gtest.h"
#include "testsupport/child_process.h"
#include "testsupport/client_session.h"
#include "testsupport/fake_server.h"
#include "testsupport/listening_port.h"
#include "testsupport/test_certificates.h"
#include "testsupport/tls_test_server.h"

namespace {

using namespace std::chrono_literals;
using namespace text;

// Which server the client meets.
enum class Server {
  kOpensslServer,  // openssl s_server, one connection
  kNcatChat,       // ncat --ssl --chat, with a second participant
  kPlain,          // a plain server that greets at once
  kSilent,         // a plain server that says nothing
};

// Which certificate the server shows.
enum class Cert { kServer, kOther, kSelf };

// A server of one of those kinds on loopback, and the far end of a chat
// with the client through it: what the client says is heard there, and
// what is said there reaches the client.
class Peer {
 public:
  Peer(Server kind, Cert cert, const char* host) : kind_(kind) {
    const TestCertificates& certs = TestCerts();
    std::string cert_file = certs.server_cert, key_file = certs.server_key;
    if (cert == Cert::kOther) {
      cert_file = certs.other_cert;
      key_file = certs.other_key;
    } else if (cert == Cert::kSelf) {
      cert_file = certs.self_cert;
      key_file = certs.self_key;
    }
    const std::string host_text = host;
    const bool v6 = host_text.find(':') != std::string::npos;
    switch (kind) {
      case Server::kOpensslServer: {
        server_ = std::make_unique<ChildProcess>(std::vector<std::string>{
            FindProgram("openssl"), "s_server", "-accept",
            (v6 ? "[" + host_text + "]" : host_text) + ":0", "-naccept", "1",
            "-cert", cert_file, "-key", key_file});
        // "ACCEPT 127.0.0.1:PORT" once it listens.
        if (!server_->WaitForOutput("ACCEPT ")) return;
        std::string out;
        for (auto end = std::chrono::steady_clock::now() + kDeadline;
             std::chrono::steady_clock::now() < end;
             std::this_thread::sleep_for(10ms)) {
          out = server_->Output();
          if (out.find('\n', out.find("ACCEPT ")) != std::string::npos) break;
        }
        size_t line = out.find("ACCEPT ");
        size_t end = out.find('\n', line);
        size_t colon = out.rfind(':', end);
        if (end != std::string::npos && colon > line) {
          port_ = std::stoi(out.substr(colon + 1, end - colon - 1));
        }
        break;
      }
      case Server::kNcatChat:
        server_ = std::make_unique<ChildProcess>(std::vector<std::string>{
            FindProgram("ncat"), "--ssl", "--ssl-cert", cert_file, "--ssl-key",
            key_file, "--chat", "--listen", host, "0"});
        port_ = WaitForListeningPort(server_->pid());
        break;
      case Server::kPlain:
      case Server::kSilent:
        plain_ = std::make_unique<FakeServer>(FakeServer::Options{
            .host = host,
            .greeting = kind == Server::kPlain ? "welcome\n" : ""});
        port_ = plain_->port();
        break;
    }
  }

  int port() const { return port_; }

  /// Once the client has connected: joins the chat where it takes a
  /// second participant.
  bool Join(ChildProcess* client) {
    if (kind_ != Server::kNcatChat) return true;
    other_ = std::make_unique<ChildProcess>(std::vector<std::string>{
        FindProgram("ncat"), "--ssl", "127.0.0.1", std::to_string(port_)});
    // ncat tells those already there of the newcomer.
    return client->WaitForOutput("is connected as <user");
  }

  /// Says `line` to the client.
  void Say(const std::string& line) {
    (other_ ? other_ : server_)->Write(line + "\n");
  }

  /// Whether what the client sent arrives here.
  bool Hears(const std::string& text) {
    return (other_ ? other_ : server_)->WaitForOutput(text);
  }

 private:
  Server kind_;
  int port_ = 0;
  std::unique_ptr<ChildProcess> server_;
  std::unique_ptr<ChildProcess> other_;
  std::unique_ptr<FakeServer> plain_;
};

struct Case {
  const char* name;
  Server server;
  Cert cert;
  // The client's options; CA and SELF stand for the certificate files.
  std::vector<std::string> args;
  // Empty: the client connects and chats. Otherwise the reason after
  // "connect error: tls 127.0.0.1:PORT: ".
  std::string refusal;
  const char* host = "127.0.0.1";
};

TEST(TlsClient, ConnectsOnlyToTheServerItCanVerify) {
  const std::vector<Case> cases = {
      {"s_server, certificate from the trusted authority",
       Server::kOpensslServer,
       Cert::kServer,
       {"-ip", "127.0.0.1", "-tls-ca", "CA"},
       ""},
      {"ncat, certificate from the trusted authority, by name",
       Server::kNcatChat,
       Cert::kServer,
       {"-ip", "localhost", "-tls-ca", "CA"},
       ""},
      {"over IPv6",
       Server::kOpensslServer,
       Cert::kServer,
       {"-ip", "[::1]", "-tls-ca", "CA"},
       "",
       "::1"},
      {"-tls-name for a certificate that names another host",
       Server::kOpensslServer,
       Cert::kOther,
       {"-ip", "127.0.0.1", "-tls-ca", "CA", "-tls-name", "other.example"},
       ""},
      {"self-signed, trusted with -tls-ca",
       Server::kNcatChat,
       Cert::kSelf,
       {"-ip", "localhost", "-tls-ca", "SELF"},
       ""},
      {"self-signed, the system's trust",
       Server::kOpensslServer,
       Cert::kSelf,
       {"-tls"},
       "certificate verify failed: self-signed certificate"},
      {"self-signed, the system's trust, ncat",
       Server::kNcatChat,
       Cert::kSelf,
       {"-tls", "-ip", "localhost"},
       "certificate verify failed: self-signed certificate"},
      {"an authority the system does not trust",
       Server::kOpensslServer,
       Cert::kServer,
       {"-tls"},
       "certificate verify failed: unable to get local issuer certificate"},
      {"a certificate for another host",
       Server::kOpensslServer,
       Cert::kOther,
       {"-ip", "localhost", "-tls-ca", "CA"},
       "hostname mismatch"},
      {"a certificate without the address",
       Server::kNcatChat,
       Cert::kOther,
       {"-tls-ca", "CA"},
       "IP address mismatch"},
      {"-tls-name that the certificate does not carry",
       Server::kOpensslServer,
       Cert::kServer,
       {"-tls-ca", "CA", "-tls-name", "other.example"},
       "hostname mismatch"},
      {"a plain server",
       Server::kPlain,
       Cert::kServer,
       {"-tls-ca", "CA"},
       "handshake failed: wrong version number"},
      {"-tls-name alone asks for TLS, against a plain server",
       Server::kPlain,
       Cert::kServer,
       {"-tls-name", "localhost"},
       "handshake failed: wrong version number"},
      {"a plain server that never answers",
       Server::kSilent,
       Cert::kServer,
       {"-tls"},
       "handshake failed: no answer within 10 s"},
  };
  const TestCertificates& certs = TestCerts();
  ASSERT_FALSE(certs.ca.empty());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Peer peer(c.server, c.cert, c.host);
    ASSERT_NE(peer.port(), 0);
    std::vector<std::string> argv = {ClientBinary(), "-port",
                                     std::to_string(peer.port())};
    for (std::string arg : c.args) {
      if (arg == "CA") arg = certs.ca;
      if (arg == "SELF") arg = certs.self_cert;
      argv.push_back(arg);
    }
    ChildProcess client(argv);
    if (!c.refusal.empty()) {
      ExitStatus status = client.Wait();
      EXPECT_TRUE(status.exited);
      EXPECT_EQ(status.code, 1);
      EXPECT_EQ(
          Escape(client.Output()),
          Escape("connect error: tls 127.0.0.1:" + std::to_string(peer.port()) +
                 ": " + c.refusal + "\n" + kNotConnected));
      EXPECT_EQ(client.Errors(), "");
      continue;
    }
    ASSERT_TRUE(client.WaitForOutput(kConnected)) << client.Output();
    ASSERT_TRUE(client.WaitForOutput("0.退出"));
    ASSERT_TRUE(peer.Join(&client)) << client.Output();
    size_t from = client.Output().size();
    peer.Say("hello from the server side");
    EXPECT_TRUE(client.WaitForOutput("hello from the server side\n", from));
    client.Write("1\nhi,there\n");
    EXPECT_TRUE(peer.Hears("hi,there\n"));
    client.Write("exit\n0\n");
    ExitStatus status = client.Wait();
    EXPECT_TRUE(status.exited);
    EXPECT_EQ(status.code, 0);
    EXPECT_EQ(client.Errors(), "");
  }
}

// The server ending the session: the end of the stream is told as for a
// plain connection, at the input line; before it, everything the server
// sent is shown.
TEST(TlsClient, TheServerEndingTheSessionIsToldAsForPlain) {
  struct EndCase {
    const char* name;
    void (*end)(TlsTestServer*);
    std::string notice;  // PEER stands for the client's own address
  };
  const std::vector<EndCase> cases = {
      {"close_notify", [](TlsTestServer* s) { s->CloseNotify(); },
       "connection closed by the server"},
      {"closed without close_notify", [](TlsTestServer* s) { s->Cut(); },
       "connection closed by the server"},
      {"reset", [](TlsTestServer* s) { s->Reset(); },
       "connection lost: read tcp PEER->SERVER: read: connection reset by "
       "peer"},
  };
  const TestCertificates& certs = TestCerts();
  for (const EndCase& c : cases) {
    SCOPED_TRACE(c.name);
    TlsTestServer server(certs.server_cert, certs.server_key);
    ChildProcess client({"/usr/bin/env", "TERM=xterm", ClientBinary(), "-port",
                         std::to_string(server.port()), "-tls-ca", certs.ca},
                        {.terminal = true});
    ASSERT_TRUE(server.Accept()) << server.error();
    ASSERT_TRUE(client.WaitForOutput("0.退出"));
    size_t from = client.Output().size();
    ASSERT_TRUE(server.Send("last words\n"));
    ASSERT_TRUE(client.WaitForOutput("last words", from));
    from = client.Output().size();
    c.end(&server);
    const std::string marked = "\r\n\r[disconnected] \x1b[K";
    ASSERT_TRUE(client.WaitForOutput(marked, from))
        << Escape(client.Output().substr(from));
    // Up to the mark; the tries to connect again follow.
    std::string out = client.Output().substr(from);
    out.resize(out.find(marked) + marked.size());
    std::string notice = c.notice;
    if (size_t at = notice.find("PEER->SERVER"); at != std::string::npos) {
      // The client's own port is not known here: compare around it.
      std::string head = "\r\x1b[Kconnection lost: read tcp 127.0.0.1:";
      std::string tail = "->127.0.0.1:" + std::to_string(server.port()) +
                         ": read: connection reset by peer\r\n\r"
                         "[disconnected] \x1b[K";
      EXPECT_EQ(Escape(out.substr(0, head.size())), Escape(head));
      ASSERT_GT(out.size(), tail.size());
      EXPECT_EQ(Escape(out.substr(out.size() - tail.size())), Escape(tail));
    } else {
      EXPECT_EQ(Escape(out), Escape("\r\x1b[K" + notice + marked));
    }
    client.Write("0\r");
    ExitStatus status = client.Wait();
    EXPECT_TRUE(status.exited);
    EXPECT_EQ(status.code, 0);
  }
}

// What the running client has mapped, from /proc.
std::string Mapped(pid_t pid) {
  std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
  std::stringstream text;
  text << maps.rdbuf();
  return text.str();
}

// OpenSSL is loaded for a TLS connection only: the binary does not name
// it, a plain client never maps it, and a TLS one does.
TEST(TlsClient, LoadsOpenSslOnlyForTls) {
  ChildProcess readelf({FindProgram("readelf"), "-d", ClientBinary()});
  ExitStatus read = readelf.Wait();
  ASSERT_TRUE(read.exited && read.code == 0) << readelf.Output();
  std::string dynamic = readelf.Output();
  EXPECT_NE(dynamic.find("(NEEDED)"), std::string::npos) << dynamic;
  EXPECT_EQ(dynamic.find("libssl"), std::string::npos) << dynamic;
  EXPECT_EQ(dynamic.find("libcrypto"), std::string::npos) << dynamic;

  FakeServer plain;
  ChildProcess plain_client(ClientArgs(plain));
  ASSERT_TRUE(plain_client.WaitForOutput(kMenu));
  std::string maps = Mapped(plain_client.pid());
  EXPECT_NE(maps.find("libc.so"), std::string::npos) << maps;
  EXPECT_EQ(maps.find("libssl"), std::string::npos) << maps;
  EXPECT_EQ(maps.find("libcrypto"), std::string::npos) << maps;
  plain_client.Write("0\n");
  EXPECT_EQ(plain_client.Wait().code, 0);

  const TestCertificates& certs = TestCerts();
  TlsTestServer server(certs.server_cert, certs.server_key);
  ChildProcess client({ClientBinary(), "-port", std::to_string(server.port()),
                       "-tls-ca", certs.ca});
  ASSERT_TRUE(server.Accept()) << server.error();
  ASSERT_TRUE(client.WaitForOutput(kMenu));
  maps = Mapped(client.pid());
  EXPECT_NE(maps.find("libssl.so.3"), std::string::npos) << maps;
  EXPECT_NE(maps.find("libcrypto.so.3"), std::string::npos) << maps;
  client.Write("0\n");
  EXPECT_EQ(client.Wait().code, 0);
}

// On pipes, every byte the server sends reaches standard output as it
// was sent, however the records cut it.
TEST(TlsClient, CopiesTheServersBytesUnchanged) {
  const TestCertificates& certs = TestCerts();
  TlsTestServer server(certs.server_cert, certs.server_key);
  ChildProcess client({ClientBinary(), "-port", std::to_string(server.port()),
                       "-tls-ca", certs.ca});
  ASSERT_TRUE(server.Accept()) << server.error();
  ASSERT_TRUE(client.WaitForOutput(kMenu));
  std::string bytes(300000, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) {
    bytes[i] = static_cast<char>(i * 7 + i / 1000);
  }
  size_t from = client.Output().size();
  ASSERT_TRUE(server.Send(bytes.substr(0, 5)));
  ASSERT_TRUE(server.Send(bytes.substr(5)));
  server.CloseNotify();
  ASSERT_TRUE(client.WaitForOutputSize(from + bytes.size()));
  EXPECT_TRUE(client.Output().substr(from) == bytes);
  client.Write("1\nhi\n");  // a write after the end is no crash
  client.CloseInput();
  ExitStatus status = client.Wait();
  EXPECT_TRUE(status.exited);
}

}  // namespace
