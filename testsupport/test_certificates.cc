/*
 * Builds a test certificate authority and several certificates by running the openssl command,
 * once per test program. TestCerts starts the work: MakeAll creates the folder, fills in the paths
 * and makes the authority before anything is issued, because Issue signs with its certificate and
 * key. Self-signed and issued certificates share the arguments from NewKeyArgs and differ in what
 * is appended. The paths and the outcome live in one static Made, and IssueTestCertificate reaches
 * them through TestCerts, so it needs no earlier call.
 */
#include "testsupport/test_certificates.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "base/find_program.h"
#include "testsupport/child_process.h"

namespace {

// Runs openssl with `args`; false, with its errors in the test's failure,
// unless it exits 0.
bool RunOpenssl(std::vector<std::string> args) {
  std::string openssl = FindProgram("openssl");
  if (openssl.empty()) {
    ADD_FAILURE() << "openssl is not installed (tools/setup.sh test)";
    return false;
  }
  args.insert(args.begin(), openssl);
  ChildProcess child(args);
  child.CloseInput();
  ExitStatus status = child.Wait();
  // Both tests are needed: a child killed by a signal has no exit code to compare.
  if (status.exited && status.code == 0) return true;
  ADD_FAILURE() << "openssl failed: " << child.Errors();
  return false;
}

// A request configuration with nothing in it, so that the system's
// openssl.cnf adds no extensions of its own to the certificates.
std::string EmptyConfig(const std::string& folder) {
  std::string path = folder + "/empty.cnf";
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before openssl reads it.
  std::ofstream(path) << "[req]\ndistinguished_name = dn\nprompt = no\n[dn]\n";
  return path;
}

// With -x509 the output is a certificate instead of a request, signed by its own key unless the
// caller appends -CA and -CAkey. -nodes leaves the key unencrypted, so no passphrase is asked for.
std::vector<std::string> NewKeyArgs(const std::string& config,
                                    const std::string& common_name,
                                    const std::string& cert,
                                    const std::string& key) {
  return {"req",
          "-x509",
          "-new",
          "-config",
          config,
          "-newkey",
          "ec",
          "-pkeyopt",
          "ec_paramgen_curve:prime256v1",
          "-nodes",
          "-keyout",
          key,
          "-out",
          cert,
          "-subj",
          "/CN=" + common_name,
          "-days",
          "2"};
}

std::string Joined(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) {
    if (!text.empty()) text += ',';
    text += name;
  }
  return text;
}

// Removes the folder when the test program ends.
struct Made {
  TestCertificates certs;
  bool ok = false;
  ~Made() {
    if (certs.folder.empty()) return;
    std::error_code ignored;
    // The overload with an error code does not throw for a file it cannot remove; an exception
    // leaving a destructor would end the program.
    std::filesystem::remove_all(certs.folder, ignored);
  }
};

Made& TheCerts() {
  static Made made;
  return made;
}

// Needs the authority's files to exist already. Each call writes empty.cnf again with the same
// content.
bool Issue(const TestCertificates& c, const std::string& common_name,
           const std::vector<std::string>& names, const std::string& cert,
           const std::string& key) {
  std::vector<std::string> args =
      NewKeyArgs(EmptyConfig(c.folder), common_name, cert, key);
  args.insert(args.end(), {"-CA", c.ca, "-CAkey", c.ca_key, "-addext",
                           "subjectAltName=" + Joined(names), "-addext",
                           "basicConstraints=critical,CA:FALSE"});
  return RunOpenssl(args);
}

bool MakeAll(TestCertificates* c) {
  // A writable array, because mkdtemp replaces the XXXXXX in place with the name it chose.
  char folder[] = "/tmp/chat-certs-XXXXXX";
  if (::mkdtemp(folder) == nullptr) return false;
  // Set as soon as the folder exists, so that Made removes it even if a later openssl run fails.
  c->folder = folder;
  auto path = [&](const char* name) { return c->folder + "/" + name; };
  c->ca = path("ca.pem");
  c->ca_key = path("ca.key");
  c->server_cert = path("server.pem");
  c->server_key = path("server.key");
  c->other_cert = path("other.pem");
  c->other_key = path("other.key");
  c->self_cert = path("self.pem");
  c->self_key = path("self.key");
  const std::string config = EmptyConfig(c->folder);

  std::vector<std::string> ca =
      NewKeyArgs(config, "chat test authority", c->ca, c->ca_key);
  ca.insert(ca.end(), {"-addext", "basicConstraints=critical,CA:TRUE",
                       "-addext", "keyUsage=critical,keyCertSign,cRLSign"});
  std::vector<std::string> self =
      NewKeyArgs(config, "localhost", c->self_cert, c->self_key);
  self.insert(self.end(),
              {"-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1"});
  // The first failure stops the chain, and the authority comes first because both Issue calls read
  // its files. "IP:::1" is the prefix "IP:" followed by the address "::1".
  return RunOpenssl(ca) && RunOpenssl(self) &&
         Issue(*c, "localhost", {"DNS:localhost", "IP:127.0.0.1", "IP:::1"},
               c->server_cert, c->server_key) &&
         Issue(*c, "other.example", {"DNS:other.example"}, c->other_cert,
               c->other_key);
}

}  // namespace

const TestCertificates& TestCerts() {
  Made& made = TheCerts();
  // The initializer of a static runs once, so a failure is remembered too: later calls report it
  // again without another try.
  static const bool once = [&] {
    made.ok = MakeAll(&made.certs);
    return true;
  }();
  (void)once;
  if (!made.ok) {
    ADD_FAILURE() << "the test certificates could not be made";
    // MakeAll fills in the paths before openssl runs, so after a failure made.certs can name files
    // that do not exist. Callers get empty paths instead.
    static const TestCertificates none;
    return none;
  }
  return made.certs;
}

bool IssueTestCertificate(const std::string& common_name,
                          const std::vector<std::string>& names,
                          const std::string& cert, const std::string& key) {
  const TestCertificates& c = TestCerts();
  return !c.ca.empty() && Issue(c, common_name, names, cert, key);
}
