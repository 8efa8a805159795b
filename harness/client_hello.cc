/*
 * Runs an OpenSSL client handshake against memory buffers instead of a socket and returns what it
 * wrote.
 */
#include "harness/client_hello.h"

#include <openssl/bio.h>
#include <openssl/ssl.h>

#include "base/tls_error.h"

Status MakeClientHello(std::string* hello) {
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  SSL* ssl = ctx == nullptr ? nullptr : SSL_new(ctx);
  BIO* in = BIO_new(BIO_s_mem());
  BIO* out = BIO_new(BIO_s_mem());
  Status s;
  if (ssl == nullptr || in == nullptr || out == nullptr) {
    s = Status::Error("TLS: " + TakeTlsError("out of memory"));
    BIO_free(in);
    BIO_free(out);
  } else {
    // From here `ssl` owns both BIOs and SSL_free releases them; the branch above has to free them
    // itself.
    SSL_set_bio(ssl, in, out);
    SSL_connect(ssl);  // waits for the server's answer: the hello is out
    char* data = nullptr;
    long size = BIO_get_mem_data(out, &data);
    // `data` points into the buffer of `out`, so it is copied before SSL_free.
    hello->assign(data, static_cast<size_t>(size > 0 ? size : 0));
    if (hello->empty()) s = Status::Error("TLS: no hello written");
  }
  SSL_free(ssl);
  SSL_CTX_free(ctx);
  return s;
}
