#include "bench/load/load_tls.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cstdio>

#include "base/tls_error.h"

Status MakeTlsFiles(const std::string& dir, std::string* cert,
                    std::string* key) {
  *cert = dir + "/cert.pem";
  *key = dir + "/key.pem";
  EVP_PKEY* pkey = EVP_EC_gen("P-256");
  X509* x509 = X509_new();
  bool ok = pkey != nullptr && x509 != nullptr;
  if (ok) {
    X509_set_version(x509, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(x509), 1);
    X509_gmtime_adj(X509_getm_notBefore(x509), 0);
    X509_gmtime_adj(X509_getm_notAfter(x509), 86400);
    X509_NAME* name = X509_get_subject_name(x509);
    X509_NAME_add_entry_by_txt(
        name, "CN", MBSTRING_ASC,
        reinterpret_cast<const unsigned char*>("localhost"), -1, -1, 0);
    X509_set_issuer_name(x509, name);
    X509_set_pubkey(x509, pkey);
    ok = X509_sign(x509, pkey, EVP_sha256()) > 0;
  }
  FILE* c = ok ? std::fopen(cert->c_str(), "w") : nullptr;
  FILE* k = ok ? std::fopen(key->c_str(), "w") : nullptr;
  ok =
      c != nullptr && k != nullptr && PEM_write_X509(c, x509) == 1 &&
      PEM_write_PrivateKey(k, pkey, nullptr, nullptr, 0, nullptr, nullptr) == 1;
  if (c != nullptr) ok = std::fclose(c) == 0 && ok;
  if (k != nullptr) ok = std::fclose(k) == 0 && ok;
  X509_free(x509);
  EVP_PKEY_free(pkey);
  if (!ok) return Status::Error("test certificate: " + TakeTlsError());
  return Status();
}

void FreeSslCtx::operator()(SSL_CTX* ctx) const { SSL_CTX_free(ctx); }

Status NewClientTls(ClientTls* tls) {
  tls->reset(SSL_CTX_new(TLS_client_method()));
  SSL_CTX* ctx = tls->get();
  if (ctx == nullptr) return Status::Error("TLS: " + TakeTlsError());
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr);
  SSL_CTX_set_mode(
      ctx, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  return Status();
}
