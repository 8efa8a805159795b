#include "base/tls_error.h"

#include <openssl/pem.h>
#include <openssl/ssl.h>

#include <gtest/gtest.h>

namespace {

TEST(TakeTlsError, GivesTheOldestReasonAndEmptiesTheQueue) {
  // A certificate that is not PEM queues OpenSSL's own reason.
  BIO* bio = BIO_new_mem_buf("not a certificate", -1);
  ASSERT_NE(bio, nullptr);
  X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  EXPECT_EQ(cert, nullptr);
  EXPECT_EQ(TakeTlsError(), "no start line");
  EXPECT_EQ(TakeTlsError("nothing queued"), "nothing queued");
}

}  // namespace
