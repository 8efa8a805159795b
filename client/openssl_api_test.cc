/*
 * Runs LoadOpenSslApi on tables of its own, against the installed OpenSSL and against library
 * names chosen to fail, and checks both the error text and what is left in the table.
 */
#include "client/openssl_api.h"

#include <string>

#include "gtest/gtest.h"

namespace {

constexpr char kCannotLoad[] =
    "tls: OpenSSL is needed for TLS and could not be loaded: ";

TEST(LoadOpenSslApi, ResolvesEverySymbolOfTheSystemsLibrary) {
  OpenSslApi api{};
  Status s = LoadOpenSslApi(kLibSsl, kLibCrypto, &api);
  ASSERT_TRUE(s.ok()) << s.message();
  EXPECT_NE(api.SSL_new, nullptr);
  EXPECT_NE(api.X509_verify_cert_error_string, nullptr);
  // The functions are OpenSSL's own, not stand-ins.
  EXPECT_STREQ(api.X509_verify_cert_error_string(0), "ok");
}

// One case for each way to fail: crypto not found, ssl not found, and a symbol absent from both.
// The math library gives the last one, and BIO_clear_flags is the name expected because it is
// resolved first.
TEST(LoadOpenSslApi, SaysWhatIsMissing) {
  struct Case {
    const char* ssl;
    const char* crypto;
    std::string message;
  } cases[] = {
      {kLibSsl, "libcrypto-absent.so.3",
       "libcrypto-absent.so.3: cannot open shared object file"},
      {"libssl-absent.so.3", kLibCrypto,
       "libssl-absent.so.3: cannot open shared object file"},
      // A library that loads but is no OpenSSL.
      {"libm.so.6", "libm.so.6", "libm.so.6 has no BIO_clear_flags"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ssl);
    OpenSslApi api{};
    Status s = LoadOpenSslApi(c.ssl, c.crypto, &api);
    ASSERT_FALSE(s.ok());
    // rfind from position 0 can match only at the start, so this checks the prefix; the loader's
    // own wording after it is matched only in part.
    EXPECT_EQ(s.message().rfind(kCannotLoad, 0), 0u) << s.message();
    EXPECT_NE(s.message().find(c.message), std::string::npos) << s.message();
    EXPECT_EQ(api.SSL_new, nullptr);  // left as it was
  }
}

}  // namespace
