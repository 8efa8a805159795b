/*
 * Sets up a verified TLS client connection over TCP and lets one reader and one writer share its
 * single SSL object. A context holding the trust settings comes first, then the handshake, which
 * alone hands out connections. Reads and writes make one OpenSSL attempt under the lock, record
 * there what they wait for, release it and sleep in poll() before trying again. Since either flow
 * may move bytes the other awaits, each compares the BIO's counters around its call and rings the
 * other's eventfd when needed.
 */
#include "client/tls_conn.h"

#include <errno.h>
#include <fcntl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <stdio.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <optional>
#include <utility>

#include "base/fd_io.h"
#include "client/openssl_api.h"
#include "client/socket_bio.h"

namespace {

using Clock = std::chrono::steady_clock;

// With read-ahead, one recv() takes in up to this much: several full
// records at a time, so that a stream costs fewer system calls than
// records.
constexpr size_t kReadBufferSize = 4 * (16384 + 512);

// Meant for the two WANT errors only: whatever is not WANT_WRITE waits for input.
short PollEvents(int ssl_error) {
  return ssl_error == SSL_ERROR_WANT_WRITE ? POLLOUT : POLLIN;
}

// Why the handshake failed, in plain words: the certificate's fault as
// X509 words it, else OpenSSL's (or the system's) reason.
std::string HandshakeFailure(SSL* ssl, int ssl_error, int saved_errno) {
  long verified = OpenSsl().SSL_get_verify_result(ssl);
  // The verify result is looked at first, since a rejected certificate also surfaces as a general
  // handshake error that says less.
  if (verified != X509_V_OK) {
    std::string reason = OpenSsl().X509_verify_cert_error_string(verified);
    // A certificate for someone else: its own words say it all.
    if (verified == X509_V_ERR_HOSTNAME_MISMATCH ||
        verified == X509_V_ERR_IP_ADDRESS_MISMATCH) {
      TakeLoadedTlsError();
      return reason;
    }
    TakeLoadedTlsError();
    return "certificate verify failed: " + reason;
  }
  // The errno counts only when OpenSSL queued no reason of its own. It was zeroed before
  // SSL_connect, so a nonzero value arose during that call.
  if (ssl_error == SSL_ERROR_SYSCALL && saved_errno != 0 &&
      OpenSsl().ERR_peek_error() == 0) {
    return "handshake failed: " + ErrnoText(saved_errno);
  }
  return "handshake failed: " +
         TakeLoadedTlsError("the server closed the connection");
}

Status SetNonBlocking(int fd) {
  int flags = fcntl(fd, F_GETFL);
  // Adds the flag to those already set; passing O_NONBLOCK alone would clear the others.
  if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) {
    return Status::Error(SyscallErrorText("fcntl", errno));
  }
  return Status();
}

}  // namespace

Status TlsClientContext::Make(const std::string& ca_file,
                              std::unique_ptr<TlsClientContext>* out) {
  // Loaded only now: a plain connection never needs it.
  Status loaded = LoadOpenSsl();
  if (!loaded.ok()) return loaded;
  OpenSsl().ERR_clear_error();
  SSL_CTX* ctx = OpenSsl().SSL_CTX_new(OpenSsl().TLS_client_method());
  if (ctx == nullptr) return Status::Error("tls: " + TakeLoadedTlsError());
  // From here the context owns `ctx`, so each early return below frees it, and `out` is written
  // only on success.
  std::unique_ptr<TlsClientContext> context(new TlsClientContext(ctx));
  OpenSsl().SSL_CTX_ctrl(ctx, SSL_CTRL_SET_MIN_PROTO_VERSION, TLS1_2_VERSION,
                         nullptr);
  // Always: a server is trusted through -tls-ca, never by skipping this.
  OpenSsl().SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  // A renegotiation would have a write wait for the reader's records.
  OpenSsl().SSL_CTX_set_options(ctx, SSL_OP_NO_RENEGOTIATION);
  // Partial writes let the lock go between records of a long line.
  OpenSsl().SSL_CTX_ctrl(
      ctx, SSL_CTRL_MODE,
      SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER,
      nullptr);
  // Read-ahead can leave received bytes inside OpenSSL where poll() cannot see them. Read
  // therefore asks SSL_has_pending before it leaves the rest for a later call.
  OpenSsl().SSL_CTX_ctrl(ctx, SSL_CTRL_SET_READ_AHEAD, 1, nullptr);
  OpenSsl().SSL_CTX_set_default_read_buffer_len(ctx, kReadBufferSize);
  if (ca_file.empty()) {
    if (OpenSsl().SSL_CTX_set_default_verify_paths(ctx) != 1) {
      return Status::Error("tls: the system's trusted certificates: " +
                           TakeLoadedTlsError());
    }
  } else {
    // The system's words for a file that cannot be read.
    FILE* file = fopen(ca_file.c_str(), "re");
    if (file == nullptr) {
      return Status::Error("tls: open " + ca_file + ": " + ErrnoText(errno));
    }
    // The open was only a probe for the system's error; OpenSSL opens the path again itself. A
    // file such as /dev/null passes the probe and fails at the load below, for want of a
    // certificate.
    fclose(file);
    if (OpenSsl().SSL_CTX_load_verify_locations(ctx, ca_file.c_str(),
                                                nullptr) != 1) {
      return Status::Error("tls: " + ca_file + ": " +
                           TakeLoadedTlsError("no certificate found"));
    }
  }
  *out = std::move(context);
  return Status();
}

TlsClientContext::~TlsClientContext() { OpenSsl().SSL_CTX_free(ctx_); }

Status TlsConn::Handshake(const TlsClientContext& context, TcpConn tcp,
                          const TlsPeerName& peer,
                          std::unique_ptr<TlsConn>* out) {
  // Taken before `tcp` is moved into the connection, because later failures still need the
  // address.
  const std::string where = "tls " + tcp.remote_address() + ": ";
  OpenSsl().ERR_clear_error();
  SSL* ssl = OpenSsl().SSL_new(context.get());
  if (ssl == nullptr) return Status::Error(where + TakeLoadedTlsError());
  BIO* bio = NewSocketBio(tcp.fd());
  if (bio == nullptr) {
    // No TlsConn owns `ssl` yet, so this path has to free it by hand.
    OpenSsl().SSL_free(ssl);
    return Status::Error(where + TakeLoadedTlsError());
  }
  // One BIO serves both directions, and `ssl` now owns it. This is also why Read and Write can
  // each find both byte counters on the one BIO they fetch.
  OpenSsl().SSL_set_bio(ssl, bio, bio);
  // Owns `ssl` from here on, whatever happens.
  std::unique_ptr<TlsConn> conn(new TlsConn(std::move(tcp), ssl));

  bool named;
  if (peer.is_address) {
    named = OpenSsl().X509_VERIFY_PARAM_set1_ip_asc(
                OpenSsl().SSL_get0_param(ssl), peer.text.c_str()) == 1;
  } else {
    // A wildcard must fill its whole label: *.example.org can match chat.example.org, while
    // c*.example.org cannot.
    OpenSsl().SSL_set_hostflags(ssl, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    // Two separate uses of the name: the first call sets what the certificate must match, the
    // second tells the server which host is wanted. Either failing ends the handshake.
    named = OpenSsl().SSL_set1_host(ssl, peer.text.c_str()) == 1 &&
            OpenSsl().SSL_ctrl(ssl, SSL_CTRL_SET_TLSEXT_HOSTNAME,
                               TLSEXT_NAMETYPE_host_name,
                               const_cast<char*>(peer.text.c_str())) == 1;
  }
  if (!named) {
    return Status::Error(where + "cannot verify the name " + peer.text + ": " +
                         TakeLoadedTlsError());
  }
  // The constructor makes the bells but cannot return a failure, so they are checked here.
  for (const UniqueFd& bell : conn->bells_) {
    if (!bell.valid()) {
      return Status::Error(where + SyscallErrorText("eventfd", errno));
    }
  }
  // Must come before SSL_connect: on a blocking socket that call could wait inside recv() and
  // outlast the limit. Read and Write rely on the same mode to avoid blocking with the lock held.
  Status s = SetNonBlocking(conn->tcp_.fd());
  if (!s.ok()) return Status::Error(where + s.message());

  // One deadline for the whole handshake, not for each wait: if the first wait takes 7 of the 10
  // seconds, 3 remain for the rest.
  const Clock::time_point limit = Clock::now() + kHandshakeLimit;
  for (;;) {
    // SSL_get_error also consults the thread's error queue, so an entry left by an earlier call
    // could make a mere wait look like a failure.
    OpenSsl().ERR_clear_error();
    errno = 0;
    int r = OpenSsl().SSL_connect(ssl);
    if (r == 1) break;
    int error = OpenSsl().SSL_get_error(ssl, r);
    int saved_errno = errno;
    if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE) {
      return Status::Error(where + HandshakeFailure(ssl, error, saved_errno));
    }
    pollfd fd = {conn->tcp_.fd(), PollEvents(error), 0};
    int ready = PollUntil(&fd, 1, limit);
    if (ready < 0) {
      return Status::Error(
          where + "handshake failed: " + SyscallErrorText("poll", errno));
    }
    if (ready == 0) {
      return Status::Error(where + "handshake failed: no answer within " +
                           std::to_string(kHandshakeLimit.count()) + " s");
    }
  }
  // A connection cut without close_notify ends the stream, as a plain
  // one does: a chat has no length to check it against, and servers
  // that close without it are common.
#ifdef SSL_OP_IGNORE_UNEXPECTED_EOF
  OpenSsl().SSL_set_options(ssl, SSL_OP_IGNORE_UNEXPECTED_EOF);
#endif
  *out = std::move(conn);
  return Status();
}

// The bells are non-blocking so that draining an empty one returns at once instead of hanging the
// flow.
TlsConn::TlsConn(TcpConn tcp, SSL* ssl) : tcp_(std::move(tcp)), ssl_(ssl) {
  for (UniqueFd& bell : bells_) {
    bell.Reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  }
}

// Both flows must have returned before this runs; the lock cannot protect a flow that arrives
// later, as it is destroyed too.
TlsConn::~TlsConn() {
  MutexLock lock(&mu_);
  OpenSsl().SSL_free(ssl_);
}

// A true result does not say which of the two woke the flow, nor that it can proceed: the caller
// simply repeats its OpenSSL call and may sleep again.
bool TlsConn::Sleep(TlsWaiters::Side side, TlsWaiters::Want want) {
  const int bell = bells_[side].get();
  pollfd fds[2] = {
      {tcp_.fd(),
       static_cast<short>(want == TlsWaiters::kWritable ? POLLOUT : POLLIN), 0},
      {bell, POLLIN, 0},
  };
  if (PollUntil(fds, 2) < 0) return false;
  // One read resets the eventfd's count to zero however often it was rung, so three rings cost one
  // wake-up. Left unread, it would make each later poll() return at once.
  if (fds[1].revents != 0) {
    uint64_t rings;
    // Empties the bell; it may already be empty after a spurious ring.
    (void)!::read(bell, &rings, sizeof rings);
  }
  return true;
}

// The count stays set until read, so a ring that comes after the lock is released but before the
// sleeper reaches poll() is not lost.
void TlsConn::Ring(TlsWaiters::Side side) {
  const uint64_t one = 1;
  // Fails only when the count is full: the sleeper wakes anyway.
  (void)!::write(bells_[side].get(), &one, sizeof one);
}

ssize_t TlsConn::Read(char* buf, size_t size) {
  // `held_` starts at 1. Once it is 0 or -1 the stream is over, and later calls repeat that result
  // without touching OpenSSL.
  if (held_ <= 0) {
    errno = held_errno_;
    return held_;
  }
  size_t got = 0;
  for (;;) {
    size_t n = 0;
    int error, saved_errno;
    bool wake, more;
    {
      MutexLock lock(&mu_);
      waiters_.Awake(TlsWaiters::kReader);
      BIO* bio = OpenSsl().SSL_get_rbio(ssl_);
      // A read can also write, for instance to answer a key update. If the written count goes from
      // 1200 to 1240 during the call, a writer waiting for a writable socket has to be woken to
      // try again.
      const uint64_t read_before = OpenSsl().BIO_number_read(bio);
      const uint64_t written_before = OpenSsl().BIO_number_written(bio);
      OpenSsl().ERR_clear_error();
      errno = 0;
      int r = OpenSsl().SSL_read_ex(ssl_, buf + got, size - got, &n);
      error = r == 1 ? SSL_ERROR_NONE : OpenSsl().SSL_get_error(ssl_, r);
      saved_errno = errno;
      wake = waiters_.MustWake(
          TlsWaiters::kReader, OpenSsl().BIO_number_read(bio) != read_before,
          OpenSsl().BIO_number_written(bio) != written_before);
      more = OpenSsl().SSL_has_pending(ssl_) == 1;
      // Marked within the same lock hold as the failed call, so the writer cannot take in the
      // awaited bytes unnoticed in between. With bytes in hand Read returns instead of sleeping,
      // hence the test on `got`.
      if (got == 0 &&
          (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE)) {
        waiters_.Sleeping(TlsWaiters::kReader, error == SSL_ERROR_WANT_WRITE
                                                   ? TlsWaiters::kWritable
                                                   : TlsWaiters::kReadable);
      }
    }
    // Rung after the lock is released, as the woken flow takes that lock first.
    if (wake) Ring(TlsWaiters::kWriter);

    ssize_t outcome;
    switch (error) {
      case SSL_ERROR_NONE:
        // With a 32768-byte buffer and two 100-byte records taken in, the first pass gets 100 with
        // more pending, the second reaches 200 with none, and 200 is returned.
        got += n;
        // Records already taken in are handed over with this call; the
        // socket is left for the next.
        if (got == size || !more) return static_cast<ssize_t>(got);
        continue;
      case SSL_ERROR_WANT_READ:
      case SSL_ERROR_WANT_WRITE:
        // Reached when what was pending is only part of a record: the bytes already copied are
        // returned rather than kept back until the rest arrives.
        if (got > 0) return static_cast<ssize_t>(got);
        if (!Sleep(TlsWaiters::kReader, error == SSL_ERROR_WANT_WRITE
                                            ? TlsWaiters::kWritable
                                            : TlsWaiters::kReadable)) {
          return -1;
        }
        continue;
      case SSL_ERROR_ZERO_RETURN:
        outcome = 0;
        break;
      default:
        // `read_error_` stays empty here, which makes ReadErrorText use the TCP connection's
        // wording for this errno.
        if (error == SSL_ERROR_SYSCALL && saved_errno != 0) {
          TakeLoadedTlsError();
          outcome = -1;
          held_errno_ = saved_errno;
        } else if (error == SSL_ERROR_SYSCALL &&
                   OpenSsl().ERR_peek_error() == 0) {
          outcome = 0;  // the system's end of the stream
          held_errno_ = 0;
        } else {
          // A TLS failure has no errno of its own: EPROTO stands in for it, and the text kept here
          // is what ReadErrorText shows.
          read_error_ = TakeLoadedTlsError();
          outcome = -1;
          held_errno_ = EPROTO;
        }
        break;
    }
    // Bytes come before the end: if 15 bytes and then a close_notify are met in one call, this
    // returns 15 and the next call returns 0.
    if (got > 0) {
      held_ = outcome;
      return static_cast<ssize_t>(got);
    }
    held_ = outcome;
    errno = held_errno_;
    return outcome;
  }
}

// Belongs to the reading flow, since `read_error_` is read without the lock. When that text is
// set, `error` is ignored.
std::string TlsConn::ReadErrorText(int error) const {
  if (!read_error_.empty()) {
    return "read tcp " + tcp_.local_address() + "->" + tcp_.remote_address() +
           ": tls: " + read_error_;
  }
  return tcp_.ReadErrorText(error);
}

// Empty data succeeds without calling OpenSSL. On failure, earlier parts of `data` may already
// have been sent.
Status TlsConn::Write(std::string_view data) {
  while (!data.empty()) {
    size_t n = 0;
    int error, saved_errno;
    bool wake;
    {
      MutexLock lock(&mu_);
      waiters_.Awake(TlsWaiters::kWriter);
      BIO* bio = OpenSsl().SSL_get_wbio(ssl_);
      const uint64_t read_before = OpenSsl().BIO_number_read(bio);
      const uint64_t written_before = OpenSsl().BIO_number_written(bio);
      OpenSsl().ERR_clear_error();
      errno = 0;
      // After a WANT error the next pass offers the same bytes again, as OpenSSL requires of an
      // unfinished write; `data` advances only on success. A second writing flow would break this
      // by offering its own bytes in between.
      int r = OpenSsl().SSL_write_ex(ssl_, data.data(), data.size(), &n);
      error = r == 1 ? SSL_ERROR_NONE : OpenSsl().SSL_get_error(ssl_, r);
      saved_errno = errno;
      wake = waiters_.MustWake(
          TlsWaiters::kWriter, OpenSsl().BIO_number_read(bio) != read_before,
          OpenSsl().BIO_number_written(bio) != written_before);
      if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
        waiters_.Sleeping(TlsWaiters::kWriter, error == SSL_ERROR_WANT_WRITE
                                                   ? TlsWaiters::kWritable
                                                   : TlsWaiters::kReadable);
      }
    }
    if (wake) Ring(TlsWaiters::kReader);

    switch (error) {
      case SSL_ERROR_NONE:
        // `n` may be less than was offered: if 16384 of 40000 bytes are taken, the loop goes on
        // with 23616, and the reader can have the lock in between.
        data.remove_prefix(n);
        continue;
      case SSL_ERROR_WANT_READ:
      case SSL_ERROR_WANT_WRITE:
        if (!Sleep(TlsWaiters::kWriter, error == SSL_ERROR_WANT_WRITE
                                            ? TlsWaiters::kWritable
                                            : TlsWaiters::kReadable)) {
          return Status::Error(tcp_.WriteErrorText("poll", errno));
        }
        continue;
      default:
        if (error == SSL_ERROR_SYSCALL && saved_errno != 0) {
          TakeLoadedTlsError();
          return Status::Error(tcp_.WriteErrorText("write", saved_errno));
        }
        return Status::Error(
            "write tcp " + tcp_.local_address() + "->" + tcp_.remote_address() +
            ": tls: " + TakeLoadedTlsError("the connection is closed"));
    }
  }
  return Status();
}

// Takes no lock, so it need not wait for a flow inside OpenSSL. The bells follow the socket's
// shutdown so that a woken flow's retry meets the closed socket.
void TlsConn::Shutdown() {
  tcp_.Shutdown();
  Ring(TlsWaiters::kReader);
  Ring(TlsWaiters::kWriter);
}
