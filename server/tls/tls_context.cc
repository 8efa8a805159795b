#include "server/tls/tls_context.h"

#include <errno.h>
#include <fcntl.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cstring>
#include <memory>

#include "base/fd_io.h"
#include "base/tls_error.h"
#include "base/unique_fd.h"

namespace {

// Far above any certificate chain or key, and a bound on what a wrong
// path (a log, a device) makes the server read.
constexpr size_t kMaxFile = 1 << 20;

struct Free {
  void operator()(BIO* p) const { BIO_free(p); }
  void operator()(X509* p) const { X509_free(p); }
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
  void operator()(SSL_CTX* p) const { SSL_CTX_free(p); }
  void operator()(STACK_OF(X509) * p) const { sk_X509_pop_free(p, X509_free); }
};
template <typename T>
using Owned = std::unique_ptr<T, Free>;

Status ReadFile(const std::string& label, const std::string& path,
                std::string* text) {
  // Never waits: a pipe with no writer where a file was meant reads as
  // empty, where waiting would stop the server's loop.
  UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!file.valid()) {
    return Status::Error(label + " " + path + ": " + ErrnoText(errno));
  }
  text->clear();
  char buffer[16384];
  for (;;) {
    ssize_t n = ReadSome(file.get(), buffer, sizeof buffer);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    if (n < 0) {
      return Status::Error(label + " " + path + ": " + ErrnoText(errno));
    }
    if (n == 0) break;
    text->append(buffer, static_cast<size_t>(n));
    if (text->size() > kMaxFile) {
      return Status::Error(label + " " + path + ": larger than 1 MiB");
    }
  }
  return Status();
}

Owned<BIO> Memory(const std::string& text) {
  return Owned<BIO>(
      BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
}

// Why no `what` could be read from the PEM file that holds `text`.
std::string PemFailure(const std::string& what, const std::string& text) {
  unsigned long error = ERR_peek_last_error();
  bool none = text.find("-----BEGIN ") == std::string::npos ||
              (ERR_GET_LIB(error) == ERR_LIB_PEM &&
               ERR_GET_REASON(error) == PEM_R_NO_START_LINE);
  std::string reason = TakeTlsError();
  return none ? "no PEM " + what + " found" : "bad PEM " + what + ": " + reason;
}

// A key with a pass phrase would need someone to type it at every start
// and reload: refused with a clear reason instead of a prompt.
int NoPassPhrase(char*, int, int, void*) { return -1; }

Status ReadChain(const std::string& path, Owned<X509>* leaf,
                 Owned<STACK_OF(X509)>* chain) {
  const std::string label = "TLS certificate";
  std::string text;
  Status s = ReadFile(label, path, &text);
  if (!s.ok()) return s;
  Owned<BIO> bio = Memory(text);
  ERR_clear_error();
  leaf->reset(PEM_read_bio_X509_AUX(bio.get(), nullptr, NoPassPhrase, nullptr));
  if (!*leaf) {
    return Status::Error(label + " " + path + ": " +
                         PemFailure("certificate", text));
  }
  // Whatever follows is the chain up to the authority.
  chain->reset(sk_X509_new_null());
  for (;;) {
    X509* next = PEM_read_bio_X509(bio.get(), nullptr, NoPassPhrase, nullptr);
    if (next == nullptr) break;
    sk_X509_push(chain->get(), next);
  }
  unsigned long last = ERR_peek_last_error();
  if (ERR_GET_LIB(last) == ERR_LIB_PEM &&
      ERR_GET_REASON(last) == PEM_R_NO_START_LINE) {
    ERR_clear_error();  // the end of the file
  } else if (last != 0) {
    return Status::Error(label + " " + path + ": " +
                         PemFailure("chain certificate", text));
  }
  return Status();
}

Status ReadKey(const std::string& path, Owned<EVP_PKEY>* key) {
  const std::string label = "TLS key";
  std::string text;
  Status s = ReadFile(label, path, &text);
  if (!s.ok()) return s;
  Owned<BIO> bio = Memory(text);
  ERR_clear_error();
  key->reset(
      PEM_read_bio_PrivateKey(bio.get(), nullptr, NoPassPhrase, nullptr));
  if (!*key) {
    if (text.find("ENCRYPTED") != std::string::npos) {
      ERR_clear_error();
      return Status::Error(label + " " + path +
                           ": protected by a pass phrase; give the key "
                           "without one");
    }
    return Status::Error(label + " " + path + ": " +
                         PemFailure("private key", text));
  }
  return Status();
}

std::string Describe(X509* cert) {
  std::string text;
  char name[256];
  X509_NAME* subject = X509_get_subject_name(cert);
  if (X509_NAME_get_text_by_NID(subject, NID_commonName, name, sizeof name) >
      0) {
    text = "CN=" + std::string(name);
  } else {
    text = "no common name";
  }
  Owned<BIO> bio(BIO_new(BIO_s_mem()));
  if (bio && ASN1_TIME_print(bio.get(), X509_get0_notAfter(cert)) == 1) {
    char* data = nullptr;
    long size = BIO_get_mem_data(bio.get(), &data);
    text += ", valid until " + std::string(data, static_cast<size_t>(size));
  }
  return text;
}

}  // namespace

TlsContext::TlsContext(std::string cert_file, std::string key_file)
    : cert_file_(std::move(cert_file)), key_file_(std::move(key_file)) {}

TlsContext::~TlsContext() { SSL_CTX_free(ctx_); }

Status TlsContext::Load() {
  Owned<X509> leaf;
  Owned<STACK_OF(X509)> chain;
  Owned<EVP_PKEY> key;
  Status s = ReadChain(cert_file_, &leaf, &chain);
  if (s.ok()) s = ReadKey(key_file_, &key);
  if (!s.ok()) return s;

  ERR_clear_error();
  Owned<SSL_CTX> ctx(SSL_CTX_new(TLS_server_method()));
  if (!ctx) return Status::Error("TLS: " + TakeTlsError());
  SSL_CTX_set_min_proto_version(ctx.get(), TLS1_2_VERSION);
  // Renegotiation would let a client make the server redo the costly
  // part of a handshake at will; nobody needs it for a chat.
  uint64_t options = SSL_OP_NO_RENEGOTIATION;
#ifdef SSL_OP_IGNORE_UNEXPECTED_EOF
  // A client that closes without a TLS goodbye ends its input, as a
  // plain client's close does: each line already stands on its own.
  options |= SSL_OP_IGNORE_UNEXPECTED_EOF;
#endif
  SSL_CTX_set_options(ctx.get(), options);
  // Clients do not come back often enough for resumption to pay.
  SSL_CTX_set_session_cache_mode(ctx.get(), SSL_SESS_CACHE_OFF);
  SSL_CTX_set_num_tickets(ctx.get(), 0);
  // The buffers of an idle connection go back to the allocator: with
  // thousands connected, most are idle. A refused write is retried from
  // another copy of the same bytes.
  SSL_CTX_set_mode(ctx.get(), SSL_MODE_RELEASE_BUFFERS |
                                  SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);

  if (X509_check_private_key(leaf.get(), key.get()) != 1) {
    ERR_clear_error();
    return Status::Error("TLS key " + key_file_ +
                         ": does not match the certificate in " + cert_file_);
  }
  if (SSL_CTX_use_cert_and_key(ctx.get(), leaf.get(), key.get(), chain.get(),
                               1) != 1) {
    return Status::Error("TLS key " + key_file_ + ": " + TakeTlsError() +
                         " (certificate " + cert_file_ + ")");
  }
  SSL_CTX_free(ctx_);
  ctx_ = ctx.release();
  description_ = Describe(leaf.get());
  return Status();
}

std::unique_ptr<TlsStream> TlsContext::Accept(int fd,
                                              std::string* error) const {
  ERR_clear_error();
  SSL* ssl = ctx_ == nullptr ? nullptr : SSL_new(ctx_);
  if (ssl == nullptr || SSL_set_fd(ssl, fd) != 1) {
    *error = "TLS: " + TakeTlsError("no context");
    SSL_free(ssl);
    return nullptr;
  }
  SSL_set_accept_state(ssl);
  return std::make_unique<TlsStream>(ssl);
}

std::string TlsContext::Reload() {
  Status s = Load();
  if (s.ok()) {
    return "reload: TLS certificate " + cert_file_ + ": " + description_ +
           "; new connections use it";
  }
  return "reload failed, keeping the TLS certificate in use (" + description_ +
         "): " + s.message();
}
