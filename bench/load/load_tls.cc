#include "bench/load/load_tls.h"

#include <openssl/ssl.h>

#include "base/tls_error.h"
#include "harness/certificate.h"

Status MakeTlsFiles(const std::string& dir, std::string* cert,
                    std::string* key) {
  *cert = dir + "/cert.pem";
  *key = dir + "/key.pem";
  CertificateRequest request;
  request.common_name = "localhost";
  request.days = 1;
  return MakeCertificate(request, *cert, *key);
}

void FreeSslCtx::operator()(SSL_CTX* ctx) const { SSL_CTX_free(ctx); }

Status NewClientTls(ClientTls* tls) {
  tls->reset(SSL_CTX_new(TLS_client_method()));
  SSL_CTX* ctx = tls->get();
  if (ctx == nullptr) return Status::Error("TLS: " + TakeTlsError());
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr);
  // X25519 first, as browsers and curl offer: a system default that leads
  // with P-384 would cost each client a P-384 key the server does not
  // take, and a second hello, on the harness's few cores.
  if (SSL_CTX_set1_groups_list(ctx, "X25519:P-256") != 1) {
    return Status::Error("TLS: " + TakeTlsError());
  }
  SSL_CTX_set_mode(
      ctx, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  return Status();
}
