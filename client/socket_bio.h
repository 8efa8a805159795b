#ifndef CHAT_CLIENT_SOCKET_BIO_H_
#define CHAT_CLIENT_SOCKET_BIO_H_

#include <openssl/bio.h>

/// A BIO over a connected socket that it does not own, for a TLS
/// connection: OpenSSL's own socket BIO writes with write(), which raises
/// SIGPIPE when the peer has gone, and the client keeps SIGPIPE fatal for
/// its standard output. This one sends with MSG_NOSIGNAL, retries EINTR,
/// and reports EAGAIN as a retry, for a non-blocking socket. Null when
/// OpenSSL cannot make it. OpenSSL must have been loaded (LoadOpenSsl).
BIO* NewSocketBio(int fd);

#endif  // CHAT_CLIENT_SOCKET_BIO_H_
