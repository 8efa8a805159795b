#include "server/tls/tls_context.h"

#include <errno.h>
#include <fcntl.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstring>
#include <memory>

#include "base/fd_io.h"
#include "base/tls_error.h"
#include "base/unique_fd.h"

static_assert(kMaxCertificateMessage == SSL_MAX_CERT_LIST_DEFAULT);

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

// What a certificate is called, for messages: its common name.
std::string Subject(X509* cert) {
  char name[256];
  X509_NAME* subject = X509_get_subject_name(cert);
  if (X509_NAME_get_text_by_NID(subject, NID_commonName, name, sizeof name) >
      0) {
    return "CN=" + std::string(name);
  }
  return "no common name";
}

// What a certificate adds to the handshake's certificate message in TLS
// 1.3, the larger form: a length, its DER form and its extensions'
// length.
size_t MessageBytes(X509* cert) {
  int der = i2d_X509(cert, nullptr);
  return 3 + static_cast<size_t>(der < 0 ? 0 : der) + 2;
}

// The leaf, then the chain: each certificate must have issued the one
// before it, as TLS 1.2 asks and clients that build no chain of their
// own need, and nothing follows one that issued itself. Reading stops at the
// first that did not, or once the message is too large, so that a whole bundle
// of authorities given by mistake costs little of the loop's time.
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
  // The context byte and the list's length come first.
  size_t message = 1 + 3 + MessageBytes(leaf->get());
  chain->reset(sk_X509_new_null());
  X509* previous = leaf->get();
  for (int n = 2;; ++n) {
    if (message > kMaxCertificateMessage) {
      return Status::Error(
          label + " " + path +
          ": the certificates make a handshake message of more than " +
          std::to_string(kMaxCertificateMessage / 1024) +
          " KiB, which clients refuse; give the server's certificate and "
          "its chain only");
    }
    Owned<X509> next(
        PEM_read_bio_X509(bio.get(), nullptr, NoPassPhrase, nullptr));
    if (!next) break;
    // A certificate that issued itself ends the chain.
    if (X509_check_issued(previous, previous) == X509_V_OK) {
      return Status::Error(label + " " + path + ": certificate " +
                           std::to_string(n) + " (" + Subject(next.get()) +
                           ") follows " +
                           (n == 2 ? "the server's certificate"
                                   : "certificate " + std::to_string(n - 1)) +
                           ", which issued itself and so ends the chain");
    }
    if (X509_check_issued(next.get(), previous) != X509_V_OK) {
      return Status::Error(
          label + " " + path + ": certificate " + std::to_string(n) + " (" +
          Subject(next.get()) + ") did not issue " +
          (n == 2 ? "the server's certificate"
                  : "certificate " + std::to_string(n - 1)) +
          "; give the server's certificate, then each that issued the one "
          "before it");
    }
    message += MessageBytes(next.get());
    previous = next.get();
    sk_X509_push(chain->get(), next.release());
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
  std::string text = Subject(cert);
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
  // The key exchanges TLS 1.3 requires or recommends every client to
  // have, and the cheapest: a system default that puts P-384 first costs
  // a few ms of the loop per handshake, where these take tens of us. A
  // client that leads with another is asked again for one of these.
  if (SSL_CTX_set1_groups_list(ctx.get(), "X25519:P-256") != 1) {
    return Status::Error("TLS: " + TakeTlsError());
  }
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
  if (ctx_ == nullptr) {
    *error = "TLS: no context";
    return nullptr;
  }
  // Held by the stream, so that a reload meanwhile leaves it the
  // certificate it began with.
  SSL_CTX_up_ref(ctx_);
  return std::make_unique<TlsStream>(ctx_, fd);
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
