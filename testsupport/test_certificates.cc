/*
 * Makes one set of TLS test certificates per test program and hands it out by reference.
 * TestCerts() runs MakeAll() on its first call and keeps the outcome in ok, so a failed attempt is
 * not repeated but fails later callers too. IssueTestCertificate() goes through TestCerts() first,
 * because it signs with the authority's files.
 */
#include "testsupport/test_certificates.h"

#include <gtest/gtest.h>

#include "harness/certificate.h"
#include "harness/temp_dir.h"

namespace {

// The set and its folder, removed when the test program ends.
struct Made {
  TempDir dir;
  TestCertificates certs;
  bool ok = false;
};

Made& TheCerts() {
  static Made made;
  return made;
}

// Makes one, the error in the test's failure.
bool Make(const CertificateRequest& request, const std::string& cert,
          const std::string& key) {
  Status s = MakeCertificate(request, cert, key);
  if (!s.ok()) ADD_FAILURE() << s.message();
  return s.ok();
}

bool Issue(const TestCertificates& c, const std::string& common_name,
           const std::vector<std::string>& names, const std::string& cert,
           const std::string& key) {
  CertificateRequest request;
  request.common_name = common_name;
  request.names = names;
  request.issuer_cert = c.ca;
  request.issuer_key = c.ca_key;
  return Make(request, cert, key);
}

bool MakeAll(Made* made) {
  if (!made->dir.Make("chat-certs").ok()) return false;
  // The paths are filled in before any file exists, so only the result of MakeAll() tells whether
  // the set can be used.
  TestCertificates* c = &made->certs;
  c->folder = made->dir.path();
  auto path = [&](const char* name) { return c->folder + "/" + name; };
  c->ca = path("ca.pem");
  c->ca_key = path("ca.key");
  c->server_cert = path("server.pem");
  c->server_key = path("server.key");
  c->other_cert = path("other.pem");
  c->other_key = path("other.key");
  c->self_cert = path("self.pem");
  c->self_key = path("self.key");

  CertificateRequest ca;
  ca.common_name = "chat test authority";
  ca.authority = true;
  // No issuer is set here, unlike in Issue(), which leaves this one signed by its own key.
  CertificateRequest self;
  self.common_name = "localhost";
  self.names = {"DNS:localhost", "IP:127.0.0.1"};
  // The authority has to come first, since Issue() reads its certificate and key; && stops at the
  // first failure.
  return Make(ca, c->ca, c->ca_key) && Make(self, c->self_cert, c->self_key) &&
         Issue(*c, "localhost", {"DNS:localhost", "IP:127.0.0.1", "IP:::1"},
               c->server_cert, c->server_key) &&
         Issue(*c, "other.example", {"DNS:other.example"}, c->other_cert,
               c->other_key);
}

}  // namespace

const TestCertificates& TestCerts() {
  Made& made = TheCerts();
  // The initializer of a function-local static runs once, even when several threads make the first
  // call.
  static const bool once = [&] {
    made.ok = MakeAll(&made);
    return true;
  }();
  (void)once;
  if (!made.ok) {
    ADD_FAILURE() << "the test certificates could not be made";
    static const TestCertificates none;
    return none;
  }
  return made.certs;
}

bool IssueTestCertificate(const std::string& common_name,
                          const std::vector<std::string>& names,
                          const std::string& cert, const std::string& key) {
  const TestCertificates& c = TestCerts();
  // An empty ca marks the set returned on failure; TestCerts() has then already failed the test.
  return !c.ca.empty() && Issue(c, common_name, names, cert, key);
}
