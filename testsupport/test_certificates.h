#ifndef CHAT_TESTSUPPORT_TEST_CERTIFICATES_H_
#define CHAT_TESTSUPPORT_TEST_CERTIFICATES_H_

#include <string>
#include <vector>

/// Certificates for TLS tests (harness/certificate.h), made in a folder of
/// their own that is removed when the test program ends. Elliptic-curve
/// keys, valid for two days.
struct TestCertificates {
  std::string folder;
  /// The test authority's certificate and key: what -tls-ca trusts.
  std::string ca, ca_key;
  /// Issued by the test authority for localhost, 127.0.0.1 and ::1.
  std::string server_cert, server_key;
  /// Issued by the test authority for other.example only.
  std::string other_cert, other_key;
  /// Signed by its own key, for localhost and 127.0.0.1.
  std::string self_cert, self_key;
};

/// The test certificates, made on the first call. Fails the calling test
/// (and returns an empty set) when openssl cannot make them.
const TestCertificates& TestCerts();

/// Issues one more certificate from the test authority, for `names`
/// ("DNS:localhost", "IP:127.0.0.1"), with `common_name`, into `cert` and
/// `key`. False, failing the calling test, when it cannot be made.
bool IssueTestCertificate(const std::string& common_name,
                          const std::vector<std::string>& names,
                          const std::string& cert, const std::string& key);

#endif  // CHAT_TESTSUPPORT_TEST_CERTIFICATES_H_
