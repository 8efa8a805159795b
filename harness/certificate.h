#ifndef CHAT_HARNESS_CERTIFICATE_H_
#define CHAT_HARNESS_CERTIFICATE_H_

#include <string>
#include <vector>

#include "base/status.h"

/// Certificates for tests and benchmarks, made in process with OpenSSL,
/// so that nothing waits on the openssl command: an elliptic-curve key
/// (P-256) and a certificate signed with SHA-256, both written as PEM.
struct CertificateRequest {
  std::string common_name;
  /// Its subjectAltName entries: "DNS:localhost", "IP:127.0.0.1"...
  std::vector<std::string> names;
  /// An authority: it may sign others (CA:TRUE, keyCertSign, cRLSign).
  bool authority = false;
  /// The issuer's certificate and key; empty: signed by its own key.
  std::string issuer_cert, issuer_key;
  /// Valid from now for this many days.
  int days = 2;
};

/// Makes a key and a certificate as `request` says, into the files
/// `cert` and `key`.
Status MakeCertificate(const CertificateRequest& request,
                       const std::string& cert, const std::string& key);

#endif  // CHAT_HARNESS_CERTIFICATE_H_
