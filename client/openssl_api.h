#ifndef CHAT_CLIENT_OPENSSL_API_H_
#define CHAT_CLIENT_OPENSSL_API_H_

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <string>

#include "base/status.h"

/// The part of the system's OpenSSL that the client calls, resolved at run
/// time: a plain connection never maps, relocates or pays for it, and the
/// library stays the system's shared one, which gets security updates.
/// Every member has the name and the type of the function it points to.
/// OpenSSL's macros over SSL_ctrl, SSL_CTX_ctrl and BIO flags are spelt out
/// at their callers, as they would otherwise name the linked functions.
struct OpenSslApi {
  decltype(&::BIO_clear_flags) BIO_clear_flags;
  decltype(&::BIO_get_data) BIO_get_data;
  decltype(&::BIO_get_new_index) BIO_get_new_index;
  decltype(&::BIO_meth_new) BIO_meth_new;
  decltype(&::BIO_meth_set_create) BIO_meth_set_create;
  decltype(&::BIO_meth_set_ctrl) BIO_meth_set_ctrl;
  decltype(&::BIO_meth_set_puts) BIO_meth_set_puts;
  decltype(&::BIO_meth_set_read) BIO_meth_set_read;
  decltype(&::BIO_meth_set_write) BIO_meth_set_write;
  decltype(&::BIO_new) BIO_new;
  decltype(&::BIO_number_read) BIO_number_read;
  decltype(&::BIO_number_written) BIO_number_written;
  decltype(&::BIO_set_data) BIO_set_data;
  decltype(&::BIO_set_flags) BIO_set_flags;
  decltype(&::BIO_set_init) BIO_set_init;
  decltype(&::ERR_clear_error) ERR_clear_error;
  decltype(&::ERR_get_error) ERR_get_error;
  decltype(&::ERR_peek_error) ERR_peek_error;
  decltype(&::ERR_reason_error_string) ERR_reason_error_string;
  decltype(&::SSL_CTX_ctrl) SSL_CTX_ctrl;
  decltype(&::SSL_CTX_free) SSL_CTX_free;
  decltype(&::SSL_CTX_load_verify_locations) SSL_CTX_load_verify_locations;
  decltype(&::SSL_CTX_new) SSL_CTX_new;
  decltype(&::SSL_CTX_set_default_read_buffer_len)
      SSL_CTX_set_default_read_buffer_len;
  decltype(&::SSL_CTX_set_default_verify_paths)
      SSL_CTX_set_default_verify_paths;
  decltype(&::SSL_CTX_set_options) SSL_CTX_set_options;
  decltype(&::SSL_CTX_set_verify) SSL_CTX_set_verify;
  decltype(&::SSL_connect) SSL_connect;
  decltype(&::SSL_ctrl) SSL_ctrl;
  decltype(&::SSL_free) SSL_free;
  decltype(&::SSL_get0_param) SSL_get0_param;
  decltype(&::SSL_get_error) SSL_get_error;
  decltype(&::SSL_get_rbio) SSL_get_rbio;
  decltype(&::SSL_get_verify_result) SSL_get_verify_result;
  decltype(&::SSL_get_wbio) SSL_get_wbio;
  decltype(&::SSL_has_pending) SSL_has_pending;
  decltype(&::SSL_new) SSL_new;
  decltype(&::SSL_read_ex) SSL_read_ex;
  decltype(&::SSL_set1_host) SSL_set1_host;
  decltype(&::SSL_set_bio) SSL_set_bio;
  decltype(&::SSL_set_hostflags) SSL_set_hostflags;
  decltype(&::SSL_set_options) SSL_set_options;
  decltype(&::SSL_write_ex) SSL_write_ex;
  decltype(&::TLS_client_method) TLS_client_method;
  decltype(&::X509_VERIFY_PARAM_set1_ip_asc) X509_VERIFY_PARAM_set1_ip_asc;
  decltype(&::X509_verify_cert_error_string) X509_verify_cert_error_string;
};

/// The shared libraries loaded, by their sonames: the OpenSSL 3 ABI that
/// the client was built against.
inline constexpr const char* kLibSsl = "libssl.so.3";
inline constexpr const char* kLibCrypto = "libcrypto.so.3";

/// Loads `ssl` and `crypto` and resolves every member of `*api`. On
/// failure, the text to show: "tls: OpenSSL is needed for TLS and could
/// not be loaded: libssl.so.3: cannot open shared object file: ...", or
/// "...: libssl.so.3 has no SSL_new". The libraries stay loaded.
Status LoadOpenSslApi(const char* ssl, const char* crypto, OpenSslApi* api);

/// Loads the system's OpenSSL once, for the whole process; later calls
/// give the first one's outcome. Thread-safe.
Status LoadOpenSsl();

/// The table that LoadOpenSsl filled: only after it succeeded.
const OpenSslApi& OpenSsl();

/// TakeTlsError (base/tls_error.h) on the loaded library's error queue.
std::string TakeLoadedTlsError(const std::string& fallback = "unknown error");

#endif  // CHAT_CLIENT_OPENSSL_API_H_
