/*
 * Maps libssl and libcrypto with dlopen and fills a table of function pointers from them, so TLS
 * calls go through the table instead of linked symbols. LoadOpenSsl runs LoadOpenSslApi once on
 * the process-wide table; OpenSsl and TakeLoadedTlsError then read that table without checking it,
 * so a successful LoadOpenSsl has to come first.
 */
#include "client/openssl_api.h"

#include <dlfcn.h>

#include <mutex>

#include "base/tls_error.h"

namespace {

constexpr char kCannotLoad[] =
    "tls: OpenSSL is needed for TLS and could not be loaded: ";

// Where a symbol is looked for: libssl, then libcrypto.
struct Handles {
  void* ssl;
  void* crypto;
  const char* ssl_name;
};

// Stores the address of `name` in `*out`, cast to the member's own type F. On failure `*out` keeps
// its value and `*missing` gets text such as "libm.so.6 has no BIO_clear_flags"; only the ssl
// library is named, though both were searched.
template <typename F>
bool Resolve(const Handles& from, const char* name, F* out,
             std::string* missing) {
  void* symbol = ::dlsym(from.ssl, name);
  if (symbol == nullptr) symbol = ::dlsym(from.crypto, name);
  if (symbol == nullptr) {
    *missing = std::string(from.ssl_name) + " has no " + name;
    return false;
  }
  *out = reinterpret_cast<F>(symbol);
  return true;
}

// All null until LoadOpenSsl succeeds, and still null if it fails. Written only inside its
// call_once, hence read without a lock afterwards.
OpenSslApi loaded;

}  // namespace

Status LoadOpenSslApi(const char* ssl, const char* crypto, OpenSslApi* api) {
  // Loaded for good: the connection uses it until the process ends.
  void* crypto_handle = ::dlopen(crypto, RTLD_NOW | RTLD_LOCAL);
  // With both libraries absent, the error names this one, as it is tried first.
  if (crypto_handle == nullptr) {
    return Status::Error(std::string(kCannotLoad) + ::dlerror());
  }
  void* ssl_handle = ::dlopen(ssl, RTLD_NOW | RTLD_LOCAL);
  if (ssl_handle == nullptr) {
    return Status::Error(std::string(kCannotLoad) + ::dlerror());
  }
  const Handles from{ssl_handle, crypto_handle, ssl};
  std::string missing;
  // Filled apart from `*api`, so that a failure midway leaves the caller's table untouched.
  OpenSslApi got{};
  bool ok = true;
// `ok &&` skips the remaining lookups after the first failure, so `missing` keeps the first absent
// symbol in the order below.
#define CHAT_RESOLVE(f) ok = ok && Resolve(from, #f, &got.f, &missing)
  CHAT_RESOLVE(BIO_clear_flags);
  CHAT_RESOLVE(BIO_get_data);
  CHAT_RESOLVE(BIO_get_new_index);
  CHAT_RESOLVE(BIO_meth_new);
  CHAT_RESOLVE(BIO_meth_set_create);
  CHAT_RESOLVE(BIO_meth_set_ctrl);
  CHAT_RESOLVE(BIO_meth_set_puts);
  CHAT_RESOLVE(BIO_meth_set_read);
  CHAT_RESOLVE(BIO_meth_set_write);
  CHAT_RESOLVE(BIO_new);
  CHAT_RESOLVE(BIO_number_read);
  CHAT_RESOLVE(BIO_number_written);
  CHAT_RESOLVE(BIO_set_data);
  CHAT_RESOLVE(BIO_set_flags);
  CHAT_RESOLVE(BIO_set_init);
  CHAT_RESOLVE(ERR_clear_error);
  CHAT_RESOLVE(ERR_get_error);
  CHAT_RESOLVE(ERR_peek_error);
  CHAT_RESOLVE(ERR_reason_error_string);
  CHAT_RESOLVE(SSL_CTX_ctrl);
  CHAT_RESOLVE(SSL_CTX_free);
  CHAT_RESOLVE(SSL_CTX_load_verify_locations);
  CHAT_RESOLVE(SSL_CTX_new);
  CHAT_RESOLVE(SSL_CTX_set_default_read_buffer_len);
  CHAT_RESOLVE(SSL_CTX_set_default_verify_paths);
  CHAT_RESOLVE(SSL_CTX_set_options);
  CHAT_RESOLVE(SSL_CTX_set_verify);
  CHAT_RESOLVE(SSL_connect);
  CHAT_RESOLVE(SSL_ctrl);
  CHAT_RESOLVE(SSL_free);
  CHAT_RESOLVE(SSL_get0_param);
  CHAT_RESOLVE(SSL_get_error);
  CHAT_RESOLVE(SSL_get_rbio);
  CHAT_RESOLVE(SSL_get_verify_result);
  CHAT_RESOLVE(SSL_get_wbio);
  CHAT_RESOLVE(SSL_has_pending);
  CHAT_RESOLVE(SSL_new);
  CHAT_RESOLVE(SSL_read_ex);
  CHAT_RESOLVE(SSL_set1_host);
  CHAT_RESOLVE(SSL_set_bio);
  CHAT_RESOLVE(SSL_set_hostflags);
  CHAT_RESOLVE(SSL_set_options);
  CHAT_RESOLVE(SSL_write_ex);
  CHAT_RESOLVE(TLS_client_method);
  CHAT_RESOLVE(X509_VERIFY_PARAM_set1_ip_asc);
  CHAT_RESOLVE(X509_verify_cert_error_string);
#undef CHAT_RESOLVE
  if (!ok) return Status::Error(kCannotLoad + missing);
  *api = got;
  return Status();
}

Status LoadOpenSsl() {
  // A failure is kept too: later calls return it without trying to load again.
  static std::once_flag once;
  static Status outcome;
  std::call_once(
      once, [] { outcome = LoadOpenSslApi(kLibSsl, kLibCrypto, &loaded); });
  return outcome;
}

const OpenSslApi& OpenSsl() { return loaded; }

// Calls through the table's ERR_ pointers, which are null before a successful load.
std::string TakeLoadedTlsError(const std::string& fallback) {
  const OpenSslApi& api = OpenSsl();
  return TakeTlsError(
      {api.ERR_get_error, api.ERR_reason_error_string, api.ERR_clear_error},
      fallback);
}
