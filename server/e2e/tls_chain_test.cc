// The certificate chains the server sends: as large as OpenSSL's clients
// take (a certificate message of 100 KiB) and no larger, measured with a
// real client.

#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <stdio.h>

#include <string>
#include <utility>
#include <vector>

#include "base/find_program.h"
#include "gtest/gtest.h"
#include "testsupport/child_process.h"
#include "testsupport/server_process.h"
#include "testsupport/test_certificates.h"

namespace {

// The largest certificate message OpenSSL's clients take by default.
constexpr size_t kMaxMessage = SSL_MAX_CERT_LIST_DEFAULT;

// The size of the certificate in the PEM file `path`, in DER; 0 if none.
size_t DerSize(const std::string& path) {
  FILE* file = ::fopen(path.c_str(), "r");
  if (file == nullptr) return 0;
  X509* cert = PEM_read_X509(file, nullptr, nullptr, nullptr);
  ::fclose(file);
  int size = cert == nullptr ? 0 : i2d_X509(cert, nullptr);
  X509_free(cert);
  return size < 0 ? 0 : static_cast<size_t>(size);
}

// What a certificate of `der` bytes makes of the TLS 1.3 certificate
// message: a context byte, the list's length, and the certificate's
// length, DER form and extensions' length.
size_t Message(size_t der) { return 1 + 3 + 3 + der + 2; }

// A certificate for localhost from the test authority whose message is
// about `target` bytes: made once, then once more with its last name
// mended by the difference (the signature may still vary by a byte or
// two). Returns the certificate's and the key's paths.
std::pair<std::string, std::string> CertificateOfAbout(const std::string& name,
                                                       size_t target) {
  const std::string folder = TestCerts().folder;
  std::string cert = folder + "/" + name + ".pem";
  std::string key = folder + "/" + name + ".key";
  std::vector<std::string> names = {"DNS:localhost", "IP:127.0.0.1"};
  for (int i = 0; i < 1590; ++i) {
    names.push_back("DNS:" + std::string(52, 'x') + std::to_string(10000 + i) +
                    ".test");
  }
  names.push_back("DNS:last.test");
  for (int round = 0; round < 2; ++round) {
    EXPECT_TRUE(IssueTestCertificate("localhost", names, cert, key));
    long more =
        static_cast<long>(target) - static_cast<long>(Message(DerSize(cert)));
    long length = static_cast<long>(names.back().size()) - 9 + more;
    names.back() =
        "DNS:" + std::string(static_cast<size_t>(std::max(1L, length)), 'y') +
        ".test";
  }
  EXPECT_TRUE(IssueTestCertificate("localhost", names, cert, key));
  return {cert, key};
}

TEST(TlsChain, AsLargeAsClientsTakeAndNoLarger) {
  const TestCertificates& certs = TestCerts();
  ASSERT_FALSE(certs.ca.empty());
  const std::string openssl = FindProgram("openssl");
  ASSERT_FALSE(openssl.empty()) << "openssl is missing (tools/setup.sh)";
  auto [small_cert, small_key] = CertificateOfAbout("under", kMaxMessage - 16);
  auto [large_cert, large_key] = CertificateOfAbout("over", kMaxMessage + 16);
  ASSERT_LE(Message(DerSize(small_cert)), kMaxMessage);
  ASSERT_GT(Message(DerSize(large_cert)), kMaxMessage);

  // Just under: loaded, and openssl s_client takes it.
  ServerProcess server("127.0.0.1",
                       {"-tls-cert", small_cert, "-tls-key", small_key});
  ASSERT_TRUE(server.started()) << server.process().Errors();
  ChildProcess client({openssl, "s_client", "-connect",
                       "127.0.0.1:" + std::to_string(server.port()), "-CAfile",
                       certs.ca, "-verify_return_error", "-verify_hostname",
                       "localhost", "-quiet"});
  EXPECT_TRUE(client.WaitForOutput(" joined\n")) << client.Errors();

  // Just over: refused at start.
  ChildProcess refused({ServerBinary(), "-port", "0", "-tls-cert", large_cert,
                        "-tls-key", large_key});
  ExitStatus status = refused.Wait();
  EXPECT_TRUE(status.exited && status.code == 1);
  EXPECT_NE(refused.Errors().find("more than 100 KiB"), std::string::npos)
      << refused.Errors();
}

}  // namespace
