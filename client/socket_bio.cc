/*
 * Carries a TLS connection's bytes over a socket through callbacks that OpenSSL invokes.
 * NewSocketBio stores the descriptor in the BIO's data pointer, and the callbacks read it back
 * from there through Fd, so no state is allocated per BIO. No destroy callback is registered, so
 * freeing the BIO leaves the descriptor open.
 */
#include "client/socket_bio.h"

#include <errno.h>
#include <sys/socket.h>

#include <cstdint>

#include "client/openssl_api.h"

namespace {

int Fd(BIO* bio) {
  return static_cast<int>(
      reinterpret_cast<intptr_t>(OpenSsl().BIO_get_data(bio)));
}

bool Retriable(int error) { return error == EAGAIN || error == EWOULDBLOCK; }

int Write(BIO* bio, const char* data, int size) {
  // Flags persist between calls: a retry mark left from an earlier EAGAIN would make a later hard
  // error look temporary.
  OpenSsl().BIO_clear_flags(bio, BIO_FLAGS_RWS | BIO_FLAGS_SHOULD_RETRY);
  for (;;) {
    ssize_t n = ::send(Fd(bio), data, static_cast<size_t>(size), MSG_NOSIGNAL);
    if (n >= 0) return static_cast<int>(n);
    if (errno == EINTR) continue;
    if (Retriable(errno))
      OpenSsl().BIO_set_flags(bio, BIO_FLAGS_WRITE | BIO_FLAGS_SHOULD_RETRY);
    return -1;
  }
}

int Read(BIO* bio, char* data, int size) {
  OpenSsl().BIO_clear_flags(bio, BIO_FLAGS_RWS | BIO_FLAGS_SHOULD_RETRY);
  for (;;) {
    ssize_t n = ::recv(Fd(bio), data, static_cast<size_t>(size), 0);
    // Zero is the end of the stream and goes back without a retry flag, which sets it apart from
    // EAGAIN's -1.
    if (n >= 0) return static_cast<int>(n);
    if (errno == EINTR) continue;
    if (Retriable(errno))
      OpenSsl().BIO_set_flags(bio, BIO_FLAGS_READ | BIO_FLAGS_SHOULD_RETRY);
    return -1;
  }
}

int Puts(BIO* bio, const char* text) {
  size_t size = 0;
  while (text[size] != '\0') ++size;
  return Write(bio, text, static_cast<int>(size));
}

long Control(BIO* bio, int command, long, void* arg) {
  switch (command) {
    case BIO_CTRL_FLUSH:
      return 1;  // nothing is held back
    case BIO_C_GET_FD:
      // The descriptor goes out both ways, as BIO_get_fd allows a null `arg`.
      if (arg != nullptr) *static_cast<int*>(arg) = Fd(bio);
      return Fd(bio);
    default:
      return 0;
  }
}

int Create(BIO* bio) {
  OpenSsl().BIO_set_data(bio, reinterpret_cast<void*>(intptr_t{-1}));
  return 1;
}

// The method is made once and shared by every BIO, as OpenSSL's own are.
const BIO_METHOD* Method() {
  // A failed creation is kept too: every later call then returns null without trying again.
  static BIO_METHOD* const method = [] {
    BIO_METHOD* m =
        OpenSsl().BIO_meth_new(OpenSsl().BIO_get_new_index() |
                                   BIO_TYPE_SOURCE_SINK | BIO_TYPE_DESCRIPTOR,
                               "chat socket");
    if (m == nullptr) return m;
    OpenSsl().BIO_meth_set_write(m, Write);
    OpenSsl().BIO_meth_set_read(m, Read);
    OpenSsl().BIO_meth_set_puts(m, Puts);
    OpenSsl().BIO_meth_set_ctrl(m, Control);
    OpenSsl().BIO_meth_set_create(m, Create);
    return m;
  }();
  return method;
}

}  // namespace

BIO* NewSocketBio(int fd) {
  const BIO_METHOD* method = Method();
  if (method == nullptr) return nullptr;
  BIO* bio = OpenSsl().BIO_new(method);
  if (bio == nullptr) return nullptr;
  OpenSsl().BIO_set_data(bio,
                         reinterpret_cast<void*>(static_cast<intptr_t>(fd)));
  // OpenSSL refuses reads and writes until this is set, so the descriptor goes in first.
  OpenSsl().BIO_set_init(bio, 1);
  return bio;
}
