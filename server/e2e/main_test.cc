// The server's command line and start-up failures.

#include <openssl/pem.h>
#include <openssl/x509.h>
#include <stdio.h>

#include <fstream>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "testsupport/child_process.h"
#include "testsupport/server_process.h"
#include "testsupport/test_certificates.h"
#include "testsupport/test_peer.h"

namespace {

// The whole help text, compared byte for byte, so a new option, a changed default or a reworded
// description has to be changed here as well. It is built at run time because it opens with the
// path the program was started by, the same ServerBinary() that CheckRefused puts in front of the
// arguments.
std::string Usage() {
  return "Usage of " + ServerBinary() +
         ":\n"
         "  -control string\n"
         "    \tUNIX socket on which to take the operator's commands (empty: "
         "none) (default \"\")\n"
         "  -flood-burst int\n"
         "    \tlines a client may send at once before it is slowed down "
         "(default 100)\n"
         "  -flood-per-ip int\n"
         "    \tclients' worth of lines that all the clients from one address "
         "(IPv6: one /64) may send together (0: no such limit) (default 3)\n"
         "  -flood-rate int\n"
         "    \tlines a second a client may go on sending after the burst "
         "(0: no flood control) (default 20)\n"
         "  -handshake-timeout int\n"
         "    \tseconds a client has to finish its TLS handshake (default "
         "10)\n"
         "  -history int\n"
         "    \tlines of the room that Redis keeps with -redis, so that a "
         "server cut off from it for a while catches up on what it missed "
         "(default 10000)\n"
         "  -ip string\n"
         "    \tIP address to listen on (empty: every interface) (default "
         "\"127.0.0.1\")\n"
         "  -line-timeout int\n"
         "    \tseconds a client has to finish a line it has begun "
         "(default 60)\n"
         "  -max-conns int\n"
         "    \tmost clients connected at once (default 10000)\n"
         "  -max-handshakes int\n"
         "    \tTLS handshakes under way at once, at most half of -max-conns; "
         "past it a newcomer takes the oldest one's place (default 1000)\n"
         "  -max-handshakes-per-ip int\n"
         "    \tTLS handshakes under way at once from one address (IPv6: one "
         "/64) (default 8)\n"
         "  -max-output-memory int\n"
         "    \tMiB that the output waiting for all clients may take before "
         "those holding the most are cut (0: no limit) (default 256)\n"
         "  -max-per-ip int\n"
         "    \tmost clients connected at once from one address (IPv6: one "
         "/64) (default 20)\n"
         "  -max-per-ip-10min int\n"
         "    \tmost connections one address may open in ten minutes (0: no "
         "limit, and all its arrivals announced) (default 32)\n"
         "  -metrics string\n"
         "    \tADDRESS:PORT on which to serve Prometheus metrics at /metrics "
         "(empty: none) (default \"\")\n"
         "  -port int\n"
         "    \tTCP port to listen on (0: a free port, shown at start) "
         "(default 8888)\n"
         "  -presence-limit int\n"
         "    \tusers in the room above which joins and leaves are summed up "
         "every 5 seconds (default 1000)\n"
         "  -redis string\n"
         "    \tRedis IP:port through which to share the room with other "
         "servers (empty: none) (default \"\")\n"
         "  -redis-master string\n"
         "    \tthe name under which the Sentinels watch the primary "
         "(default \"\")\n"
         "  -redis-password-file string\n"
         "    \tfile whose first line is the password for Redis (empty: "
         "none) (default \"\")\n"
         "  -redis-sentinel string\n"
         "    \tRedis Sentinels (IP:port, comma-separated) to ask for the "
         "primary, instead of -redis (empty: none) (default \"\")\n"
         "  -redis-sentinel-password-file string\n"
         "    \tfile whose first line is the Sentinels' password (empty: "
         "none) (default \"\")\n"
         "  -redis-user string\n"
         "    \tRedis ACL user to log in as with -redis-password-file "
         "(empty: the default user) (default \"\")\n"
         "  -room string\n"
         "    \troom name with -redis; prefixes every Redis key and channel "
         "(empty: chat) (default \"\")\n"
         "  -state-dir string\n"
         "    \tfolder where bans are kept across restarts (empty: bans last "
         "until the server stops) (default \"\")\n"
         "  -tls-cert string\n"
         "    \tPEM file with the TLS certificate and its chain; with "
         "-tls-key, the port accepts TLS only (empty: plain TCP) (default "
         "\"\")\n"
         "  -tls-key string\n"
         "    \tPEM file with the TLS certificate's private key (default "
         "\"\")\n"
         "  -version\n"
         "    \tprint the program's name and version\n";
}

// One command line that must make the server exit, with what it must leave behind. In the cases
// below, status 2 goes with the command line itself, help included, and status 1 with a file or
// address that turned out unusable once the options had been accepted.
struct Refused {
  // The arguments without the program's path, which CheckRefused adds.
  std::vector<std::string> args;
  int code;
  std::string errors;  // all of standard error
};

// Runs the real program once for each case and lets it end by itself before looking at its status
// and output. The checks are EXPECTs, so a case that fails does not hide the ones after it, and
// the trace shows which arguments it was about.
void CheckRefused(const std::vector<Refused>& cases) {
  for (const Refused& c : cases) {
    std::vector<std::string> argv = {ServerBinary()};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    SCOPED_TRACE(::testing::PrintToString(c.args));
    ChildProcess server(argv);
    ExitStatus status = server.Wait();
    EXPECT_TRUE(status.exited);
    EXPECT_EQ(status.code, c.code);
    // The comparison is of the whole text: one more warning or a missing newline fails the case.
    EXPECT_EQ(server.Errors(), c.errors);
    // Standard output stays empty even for -h, whose text goes to standard error. A server that
    // got as far as listening would have printed its "listening on" line here.
    EXPECT_EQ(server.Output(), "");
  }
}

// A flag that is unknown or does not parse gets its reason followed by the usage text. A value
// that parses but is out of range, or options that do not fit together, get a single line starting
// with "chat-server:". So "-port http" ends with the usage, while "-port 65536", one past the
// highest port, does not.
TEST(ServerCommandLine, HelpAndBadOptions) {
  // The /dev/null cases also fix the order of the checks. With -redis, the password file is read
  // and found empty, status 1; without it, the missing option is reported, status 2, and nothing
  // is said of the file. Where a case passes -port 0, a server that wrongly went on would take a
  // free port and not collide with something on the default one.
  CheckRefused({
      {{"-h"}, 2, Usage()},
      {{"--help"}, 2, Usage()},
      {{"-x"}, 2, "flag provided but not defined: -x\n" + Usage()},
      {{"-port", "http"},
       2,
       "invalid value \"http\" for flag -port: parse error\n" + Usage()},
      {{"-port", "65536"}, 2, "chat-server: -port must be 0 to 65535\n"},
      {{"-port", "99999"}, 2, "chat-server: -port must be 0 to 65535\n"},
      {{"-port", "-1"}, 2, "chat-server: -port must be 0 to 65535\n"},
      // Never a name to look up: nothing leaves the machine.
      {{"-ip", "127.0.0.300", "-port", "0"},
       2,
       "chat-server: -ip 127.0.0.300: not an IP address\n"},
      {{"-ip", "localhost", "-port", "0"},
       2,
       "chat-server: -ip localhost: not an IP address\n"},
      {{"-port", "0", "-redis", "localhost:6379"},
       2,
       "chat-server: redis address localhost:6379: need a numeric IP "
       "address and a port, such as 127.0.0.1:6379\n"},
      {{"-port", "0", "-redis", "127.0.0.1"},
       2,
       "chat-server: redis address 127.0.0.1: need a numeric IP address and "
       "a port, such as 127.0.0.1:6379\n"},
      // Redis credentials: the password from a file alone.
      {{"-port", "0", "-redis", "127.0.0.1:6379", "-redis-password-file",
        "/nonexistent/password"},
       1,
       "chat-server: redis password file /nonexistent/password: No such "
       "file or directory\n"},
      {{"-port", "0", "-redis", "127.0.0.1:6379", "-redis-password-file",
        "/dev/null"},
       1,
       "chat-server: redis password file /dev/null: the first line is "
       "empty\n"},
      {{"-port", "0", "-redis-password-file", "/dev/null"},
       2,
       "chat-server: -redis-password-file needs -redis\n"},
      {{"-port", "0", "-redis", "127.0.0.1:6379", "-redis-user", "chat"},
       2,
       "chat-server: -redis-user needs -redis-password-file\n"},
      // An option that means something only with another.
      {{"-port", "0", "-room", "lobby"},
       2,
       "chat-server: -room needs -redis\n"},
      {{"-port", "0", "-metrics", "localhost:9464"},
       2,
       "chat-server: -metrics localhost:9464: need a numeric IP address and a "
       "port, such as 127.0.0.1:9464\n"},
      {{"-port", "0", "-metrics", "127.0.0.1"},
       2,
       "chat-server: -metrics 127.0.0.1: need a numeric IP address and a "
       "port, such as 127.0.0.1:9464\n"},
      {{"-port", "0", "-redis", "127.0.0.1:6379", "-redis-sentinel",
        "127.0.0.1:26379", "-redis-master", "m"},
       2,
       "chat-server: -redis and -redis-sentinel exclude each other\n"},
      {{"-port", "0", "-redis-sentinel", "127.0.0.1:26379"},
       2,
       "chat-server: -redis-sentinel needs -redis-master\n"},
      {{"-port", "0", "-redis-master", "m"},
       2,
       "chat-server: -redis-master needs -redis-sentinel\n"},
      {{"-port", "0", "-redis-sentinel", "127.0.0.1:26379,localhost:26380",
        "-redis-master", "m"},
       2,
       "chat-server: -redis-sentinel address localhost:26380: need a "
       "numeric IP address and a port, such as 127.0.0.1:26379\n"},
      {{"-port", "0", "-redis", "127.0.0.1:6379",
        "-redis-sentinel-password-file", "/dev/null"},
       2,
       "chat-server: -redis-sentinel-password-file needs -redis-sentinel\n"},
      {{"-presence-limit", "-1"},
       2,
       "chat-server: -presence-limit must be at least 0\n"},
      {{"-max-per-ip-10min", "-1"},
       2,
       "chat-server: -max-per-ip-10min must be at least 0\n"},
  });
}

// TLS files are read before the server listens: one that will not do
// stops it with the reason.
TEST(ServerCommandLine, TlsFilesAreCheckedAtStart) {
  const TestCertificates& certs = TestCerts();
  ASSERT_FALSE(certs.ca.empty());
  // A file that opens and reads well but holds no PEM block, to tell a failed parse from a failed
  // open. The stream lives in a block of its own so that it is closed, and its text written out,
  // before a server reads the file.
  const std::string garbage = certs.folder + "/not-pem.txt";
  { std::ofstream(garbage) << "neither a certificate nor a key\n"; }
  // Takes the arguments by value, so that -port 0 goes in front of the lambda's own copy.
  auto run = [](std::vector<std::string> args) {
    args.insert(args.begin(), {"-port", "0"});
    return args;
  };
  // Except where the files are swapped, a case has one thing wrong, so the message can only be
  // about that. With the files swapped both are wrong, and the expected message names the
  // certificate: it is looked at before the key. `other_key` is a readable key of another
  // certificate, so it gets past the parse and fails only when the pair is compared.
  CheckRefused({
      {run({"-tls-cert", certs.server_cert}), 2,
       "chat-server: -tls-cert needs -tls-key\n"},
      {run({"-tls-key", certs.server_key}), 2,
       "chat-server: -tls-key needs -tls-cert\n"},
      {run({"-tls-cert", certs.server_cert, "-tls-key", certs.server_key,
            "-handshake-timeout", "0"}),
       2, "chat-server: -handshake-timeout must be at least 1\n"},
      {run({"-tls-cert", "/nonexistent/cert.pem", "-tls-key",
            certs.server_key}),
       1,
       "chat-server: TLS certificate /nonexistent/cert.pem: no such file or "
       "directory\n"},
      {run({"-tls-cert", certs.folder, "-tls-key", certs.server_key}), 1,
       "chat-server: TLS certificate " + certs.folder + ": is a directory\n"},
      {run({"-tls-cert", certs.server_cert, "-tls-key", "/nonexistent/key"}), 1,
       "chat-server: TLS key /nonexistent/key: no such file or directory\n"},
      {run({"-tls-cert", garbage, "-tls-key", certs.server_key}), 1,
       "chat-server: TLS certificate " + garbage +
           ": no PEM certificate found\n"},
      {run({"-tls-cert", certs.server_cert, "-tls-key", garbage}), 1,
       "chat-server: TLS key " + garbage + ": no PEM private key found\n"},
      // The key where the certificate belongs, and the other way round.
      {run({"-tls-cert", certs.server_key, "-tls-key", certs.server_cert}), 1,
       "chat-server: TLS certificate " + certs.server_key +
           ": no PEM certificate found\n"},
      {run({"-tls-cert", certs.server_cert, "-tls-key", certs.other_key}), 1,
       "chat-server: TLS key " + certs.other_key +
           ": does not match the certificate in " + certs.server_cert + "\n"},
  });
}

// The files' contents, one after the other, into `path`.
std::string Concatenated(const std::string& path,
                         const std::vector<std::string>& files) {
  // Opening for output empties a file left at `path`, and binary mode keeps the bytes as they are.
  std::ofstream out(path, std::ios::binary);
  for (const std::string& file : files) {
    std::ifstream in(file, std::ios::binary);
    // Each file must yield at least one byte. Inserting an empty stream buffer sets the fail bit
    // on `out`, and the files after it would then not be written.
    out << in.rdbuf();
  }
  // `out` is closed as the function returns, so the contents are in the file by the time the
  // caller has the path. Returning the path lets a call both make the file and name it.
  return path;
}

// The common name of the first certificate in `path`.
std::string FirstCommonName(const std::string& path) {
  // Stays empty when the file cannot be opened, holds no certificate or has no common name; an
  // expected message built from it would then read "(CN=)".
  std::string name;
  if (FILE* file = ::fopen(path.c_str(), "r")) {
    if (X509* cert = PEM_read_X509(file, nullptr, nullptr, nullptr)) {
      char text[256];
      // The call returns the length of the name, or a negative number if there is none. It cuts a
      // name to what fits in `text` and ends it with a null, so the assignment below stays within
      // the buffer.
      if (X509_NAME_get_text_by_NID(X509_get_subject_name(cert), NID_commonName,
                                    text, sizeof text) > 0) {
        name = text;
      }
      // PEM_read_X509 hands over ownership of the certificate, while the subject name is a pointer
      // into it. It is freed only now that the text has been copied.
      X509_free(cert);
    }
    ::fclose(file);
  }
  return name;
}

// The chain the server would send is checked at start: one that no
// client can take stops it as a file that will not do.
TEST(ServerCommandLine, UnusableChainsAreRefusedAtStart) {
  const TestCertificates& certs = TestCerts();
  ASSERT_FALSE(certs.ca.empty());
  // The system's own list of authorities, at the path where Debian and its relatives keep it; the
  // test needs it there. Placed after the server's certificate, its first entry becomes
  // certificate 2 of the chain.
  const std::string bundle = "/etc/ssl/certs/ca-certificates.crt";
  const std::string with_bundle = Concatenated(
      certs.folder + "/with-bundle.pem", {certs.server_cert, bundle});
  // The right issuer is in the file, but third. Certificate 2 is the unrelated one, and the check
  // goes by position: each must have issued the one just before it.
  const std::string out_of_order =
      Concatenated(certs.folder + "/out-of-order.pem",
                   {certs.server_cert, certs.other_cert, certs.ca});
  // One certificate of more than 100 KiB: names of 60 characters each.
  std::vector<std::string> names;
  // Each name has 52 + 5 + 5 = 62 characters after "DNS:", so 1720 of them make 106,640 bytes,
  // already above 100 KiB (102,400) without the rest of the certificate.
  for (int i = 0; i < 1720; ++i) {
    // The number runs from 10000 to 11719, always five digits, which keeps the names distinct and
    // equally long. The first label is 57 characters, within the 63 that DNS allows.
    names.push_back("DNS:" + std::string(52, 'x') + std::to_string(10000 + i) +
                    ".test");
  }
  const std::string huge_cert = certs.folder + "/huge.pem";
  const std::string huge_key = certs.folder + "/huge.key";
  // Stops the test on failure, since without these files the last case would be refused for
  // another reason than its size.
  ASSERT_TRUE(IssueTestCertificate("huge", names, huge_cert, huge_key));
  // Each case passes the key that belongs to its first certificate, so that the chain is all there
  // is to refuse.
  auto run = [&](const std::string& cert, const std::string& key) {
    return std::vector<std::string>{"-port", "0",        "-tls-cert",
                                    cert,    "-tls-key", key};
  };
  // The second copy of the authority did issue the certificate before it, as that one issued
  // itself. A check of issuers alone would let it through; what refuses it is the rule that such a
  // certificate ends the chain.
  const std::string after_root =
      Concatenated(certs.folder + "/after-root.pem",
                   {certs.server_cert, certs.ca, certs.ca});
  // The same rule one place earlier: here the server's certificate issued itself, so nothing at
  // all may follow it, and the message says "the server's certificate" where the case above says
  // "certificate 2".
  const std::string after_self = Concatenated(certs.folder + "/after-self.pem",
                                              {certs.self_cert, certs.ca});
  // The advice that ends the two messages about a wrong issuer. It carries their newline, so it
  // has to come last.
  const std::string reorder =
      "; give the server's certificate, then each that issued the one "
      "before it\n";
  // Positions in the messages count from 1, the server's own certificate. The names are read from
  // the files at run time because the first entry of the system's bundle differs from machine to
  // machine.
  CheckRefused({
      {run(with_bundle, certs.server_key), 1,
       "chat-server: TLS certificate " + with_bundle +
           ": certificate 2 (CN=" + FirstCommonName(bundle) +
           ") did not issue the server's "
           "certificate" +
           reorder},
      {run(out_of_order, certs.server_key), 1,
       "chat-server: TLS certificate " + out_of_order +
           ": certificate 2 (CN=" + FirstCommonName(certs.other_cert) +
           ") did not issue the server's certificate" + reorder},
      {run(after_root, certs.server_key), 1,
       "chat-server: TLS certificate " + after_root +
           ": certificate 3 (CN=" + FirstCommonName(certs.ca) +
           ") follows certificate 2, which issued itself and so ends the "
           "chain\n"},
      {run(after_self, certs.self_key), 1,
       "chat-server: TLS certificate " + after_self +
           ": certificate 2 (CN=" + FirstCommonName(certs.ca) +
           ") follows the server's certificate, which issued itself and so "
           "ends the chain\n"},
      {run(huge_cert, huge_key), 1,
       "chat-server: TLS certificate " + huge_cert +
           ": the certificates make a handshake message of more than 100 "
           "KiB, which clients refuse; give the server's certificate and its "
           "chain only\n"},
  });
  // The certificate followed by the authority that issued it will do.
  const std::string with_ca = Concatenated(certs.folder + "/with-ca.pem",
                                           {certs.server_cert, certs.ca});
  // The counterpart to the refusals: a root is accepted as long as it is the last in the file.
  // This server is meant to go on running, so the test waits for its output and not for its exit.
  ChildProcess server({ServerBinary(), "-port", "0", "-tls-cert", with_ca,
                       "-tls-key", certs.server_key});
  // The match stops at the colon because -port 0 leaves the number to the system.
  EXPECT_TRUE(server.WaitForOutput("chat-server listening on 127.0.0.1:"))
      << server.Errors();
}

// A word where an option was meant is refused in one line, before the
// server listens anywhere.
TEST(ServerCommandLine, ExtraArgumentsAreRefused) {
  // `quoted` is the argument as the message shows it, quotes and escapes included, so that each
  // case spells out the expected form instead of computing it the way the server might.
  auto refusal = [](const std::string& quoted) {
    return "chat-server: unexpected argument " + quoted +
           "; options begin with a dash (-h lists them)\n";
  };
  // The first word that is not an option ends the options, so in "9000 -x" the complaint is about
  // 9000 and not about an undefined -x. A lone dash and an empty string count as such words, and
  // so does -ip after "--". The escape and bell characters must come out as the visible text \x1b
  // and \a, which a terminal will not act on. "-version=no" is an option with a bad value, so it
  // gets the parse error and the usage.
  CheckRefused({
      {{"extra-arg"}, 2, refusal("\"extra-arg\"")},
      {{"9000"}, 2, refusal("\"9000\"")},
      {{"-port", "0", "9000", "-x"}, 2, refusal("\"9000\"")},
      {{"-port", "0", "-"}, 2, refusal("\"-\"")},
      {{"-port", "0", "--", "-ip"}, 2, refusal("\"-ip\"")},
      {{"-port", "0", ""}, 2, refusal("\"\"")},
      {{"\x1b]0;x\a"}, 2, refusal("\"\\x1b]0;x\\a\"")},
      {{"-version=no"},
       2,
       "invalid boolean value \"no\" for -version: parse error\n" + Usage()},
  });
  // "--" alone ends the options and leaves nothing over.
  ChildProcess server({ServerBinary(), "-port", "0", "--"});
  // With no -ip given, the default address is the one to appear.
  EXPECT_TRUE(server.WaitForOutput("chat-server listening on 127.0.0.1:"))
      << server.Errors();
}

TEST(ServerCommandLine, VersionIsPrintedWithStatus0) {
  // One dash or two, with or without a value, and after another option. The last shows that
  // -version wins over serving: the program must exit with status 0 and not listen on port 1.
  for (std::vector<std::string> args : {std::vector<std::string>{"-version"},
                                        {"--version=1"},
                                        {"-port", "1", "-version"}}) {
    args.insert(args.begin(), ServerBinary());
    // The version option is the last argument in all three, so it is enough to tell them apart.
    SCOPED_TRACE(args.back());
    ChildProcess server(args);
    ExitStatus status = server.Wait();
    EXPECT_TRUE(status.exited);
    EXPECT_EQ(status.code, 0);
    // Unlike the help, the version goes to standard output. CHAT_VERSION has to be a string
    // literal, as it is joined to its neighbours at compile time.
    EXPECT_EQ(server.Output(), "chat-server " CHAT_VERSION "\n");
    EXPECT_EQ(server.Errors(), "");
  }
}

TEST(ServerCommandLine, PortInUse) {
  ServerProcess first;
  ASSERT_TRUE(first.started());
  // Taking the port from a running server guarantees that it is in use, which a fixed number could
  // not. `first` has to live through the refusal below. The status there is 1, as the option is
  // valid and it is the system that says no.
  std::string port = std::to_string(first.port());
  CheckRefused({{{"-port", port},
                 1,
                 "chat-server: listen tcp 127.0.0.1:" + port +
                     ": bind: address already in use\n"}});
  // The first one goes on serving.
  TestPeer peer(first.port());
  // Seeing its own join proves that the peer was let into the room, not merely connected.
  EXPECT_TRUE(peer.WaitFor(peer.address() + " joined\n"));
}

TEST(ServerCommandLine, ListensWhereAsked) {
  // -ip takes IPv6 in brackets too; the line names the address bound.
  for (std::string ip : {"127.0.0.1", "[::1]"}) {
    ChildProcess server({ServerBinary(), "-ip", ip, "-port", "0"});
    // The brackets are expected in the output just as they were given, since they keep the colons
    // of an IPv6 address apart from the one before the port.
    bool ok = server.WaitForOutput("chat-server listening on " + ip + ":");
    if (!ok && ip == "[::1]" &&
        server.Errors().find("cannot assign") != std::string::npos) {
      continue;  // no IPv6 loopback here
    }
    EXPECT_TRUE(ok) << ip << ": " << server.Output() << server.Errors();
  }
}

}  // namespace
