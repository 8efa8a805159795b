/*
 * Builds a fresh P-256 key and an X.509 certificate in memory with OpenSSL, then writes both as
 * PEM. Make runs the steps in a fixed order and stops at the first that fails, and MakeCertificate
 * turns its false into an error Status. What the helpers allocate sits in Owned pointers, so an
 * early return releases it. The public key must go in before the key identifiers, and the
 * signature comes last, over the finished contents.
 */
#include "harness/certificate.h"

#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <memory>

#include "base/tls_error.h"

namespace {

struct Free {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
  void operator()(X509* p) const { X509_free(p); }
  void operator()(X509_EXTENSION* p) const { X509_EXTENSION_free(p); }
  void operator()(BIGNUM* p) const { BN_free(p); }
  void operator()(std::FILE* p) const { std::fclose(p); }
};
// The pointer's type picks the overload of Free. unique_ptr skips its deleter for null, so a
// failed fopen never reaches fclose.
template <typename T>
using Owned = std::unique_ptr<T, Free>;

Owned<std::FILE> Open(const std::string& path, const char* mode) {
  return Owned<std::FILE>(std::fopen(path.c_str(), mode));
}

bool ReadIssuer(const CertificateRequest& r, Owned<X509>* cert,
                Owned<EVP_PKEY>* key) {
  Owned<std::FILE> c = Open(r.issuer_cert, "r");
  Owned<std::FILE> k = Open(r.issuer_key, "r");
  if (c == nullptr || k == nullptr) return false;
  // With a null callback OpenSSL falls back to its own, which asks for a passphrase at the
  // terminal if the issuer's key is encrypted.
  cert->reset(PEM_read_X509(c.get(), nullptr, nullptr, nullptr));
  key->reset(PEM_read_PrivateKey(k.get(), nullptr, nullptr, nullptr));
  return *cert != nullptr && *key != nullptr;
}

// A random positive serial number of 64 bits, as the openssl command
// gives: certificates from one issuer must not share one.
bool SetSerial(X509* cert) {
  Owned<BIGNUM> serial(BN_new());
  // BN_RAND_TOP_ANY lets the top bits be zero, so the number may be shorter than 64 bits.
  // BN_to_ASN1_INTEGER writes into the certificate's own serial field, so nothing returned here
  // needs freeing.
  return serial != nullptr &&
         BN_rand(serial.get(), 64, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) == 1 &&
         BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(cert)) !=
             nullptr;
}

bool AddExtension(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // Values such as "hash" and "keyid:always" are computed from the two certificates in this
  // context.
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  Owned<X509_EXTENSION> ext(
      X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str()));
  // X509_add_ext appends (-1) a copy, so `ext` is still freed here.
  return ext != nullptr && X509_add_ext(cert, ext.get(), -1) == 1;
}

std::string Joined(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) {
    if (!text.empty()) text += ',';
    text += name;
  }
  return text;
}

bool Make(const CertificateRequest& r, const std::string& cert_path,
          const std::string& key_path) {
  Owned<EVP_PKEY> key(EVP_EC_gen("P-256"));
  Owned<X509> cert(X509_new());
  if (key == nullptr || cert == nullptr) return false;
  Owned<X509> issuer_cert;
  Owned<EVP_PKEY> issuer_key;
  const bool self_signed = r.issuer_cert.empty();
  if (!self_signed && !ReadIssuer(r, &issuer_cert, &issuer_key)) return false;
  // A self-signed certificate is its own issuer, so the same calls below serve both cases.
  X509* issuer = self_signed ? cert.get() : issuer_cert.get();
  X509_NAME* name = X509_get_subject_name(cert.get());
  // Version 2 means X.509 v3, which extensions need. The common name precedes the issuer name
  // because a self-signed certificate copies its own subject. Likewise the authority identifier is
  // taken from the issuer's subject identifier, which for a self-signed one was added just before.
  bool ok =
      X509_set_version(cert.get(), 2) == 1 && SetSerial(cert.get()) &&
      X509_gmtime_adj(X509_getm_notBefore(cert.get()), 0) != nullptr &&
      X509_time_adj_ex(X509_getm_notAfter(cert.get()), r.days, 0, nullptr) !=
          nullptr &&
      X509_NAME_add_entry_by_txt(
          name, "CN", MBSTRING_UTF8,
          reinterpret_cast<const unsigned char*>(r.common_name.c_str()), -1, -1,
          0) == 1 &&
      X509_set_issuer_name(cert.get(), X509_get_subject_name(issuer)) == 1 &&
      X509_set_pubkey(cert.get(), key.get()) == 1 &&
      // The key identifiers the openssl command adds, so that a chain is
      // built as for certificates made by it.
      AddExtension(cert.get(), issuer, NID_subject_key_identifier, "hash") &&
      AddExtension(cert.get(), issuer, NID_authority_key_identifier,
                   "keyid:always");
  // A self-signed certificate that is no authority gets no basic constraints at all.
  if (ok && r.authority) {
    ok = AddExtension(cert.get(), issuer, NID_basic_constraints,
                      "critical,CA:TRUE") &&
         AddExtension(cert.get(), issuer, NID_key_usage,
                      "critical,keyCertSign,cRLSign");
  } else if (ok && !self_signed) {
    ok = AddExtension(cert.get(), issuer, NID_basic_constraints,
                      "critical,CA:FALSE");
  }
  if (ok && !r.names.empty()) {
    ok =
        AddExtension(cert.get(), issuer, NID_subject_alt_name, Joined(r.names));
  }
  EVP_PKEY* signer = self_signed ? key.get() : issuer_key.get();
  if (!ok || X509_sign(cert.get(), signer, EVP_sha256()) <= 0) return false;
  // The files are opened only after signing, so an earlier failure leaves existing ones untouched.
  Owned<std::FILE> c = Open(cert_path, "w");
  Owned<std::FILE> k = Open(key_path, "w");
  if (c == nullptr || k == nullptr) return false;
  ok = PEM_write_X509(c.get(), cert.get()) == 1 &&
       PEM_write_PrivateKey(k.get(), key.get(), nullptr, nullptr, 0, nullptr,
                            nullptr) == 1;
  // A file is whole once it is closed without an error.
  ok = std::fclose(c.release()) == 0 && ok;
  // fclose stands before `ok` so that it runs even after a failure; release() keeps the deleter
  // from closing the file again.
  ok = std::fclose(k.release()) == 0 && ok;
  return ok;
}

}  // namespace

Status MakeCertificate(const CertificateRequest& request,
                       const std::string& cert, const std::string& key) {
  if (!Make(request, cert, key)) {
    return Status::Error("certificate for " + request.common_name + ": " +
                         TakeTlsError("cannot write " + cert));
  }
  return Status();
}
