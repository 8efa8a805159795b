// The server's side of a TLS connection fed whatever a client might send
// before and during the handshake: the input, cut into pieces whose
// sizes come from the input too, goes into one end of a socket pair
// while the server's TlsStream works on the other, as the server's loop
// would drive it. It must never crash, leak or hang; a failure must say
// why in the server's words; nothing may be read or written as lines
// before the handshake is done; and the end of the input must end the
// stream one way or the other.

#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "base/unique_fd.h"
#include "fuzz/check.h"
#include "harness/certificate.h"
#include "harness/temp_dir.h"
#include "server/loop/output_queue.h"
#include "server/rules/outgoing.h"
#include "server/tls/tls_context.h"
#include "server/tls/tls_stream.h"

namespace {

const TlsContext& Context() {
  static TlsContext* context = [] {
    ::signal(SIGPIPE, SIG_IGN);  // as the server runs
    // Made in process, in a folder of its own removed once loaded: the
    // fuzzer must not depend on the openssl command.
    TempDir folder;
    Check(folder.Make("tls-fuzz").ok(), "a folder for the certificate");
    std::string cert = folder.path() + "/cert.pem";
    std::string key = folder.path() + "/key.pem";
    CertificateRequest request;
    request.common_name = "localhost";
    request.days = 1;
    Check(MakeCertificate(request, cert, key).ok(), "a certificate made");
    auto* made = new TlsContext(cert, key);
    Check(made->Load().ok(), "the certificate loaded");
    return made;
  }();
  return *context;
}

// Reads and drops what the server sent, so that it never blocks.
void Drain(int fd) {
  char buffer[4096];
  while (::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT) > 0) {
  }
}

bool StartsWith(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const TlsContext& context = Context();
  int pair[2];
  Check(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0,
                     pair) == 0,
        "::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, "
        "pair) == 0");
  UniqueFd server_end(pair[0]), client_end(pair[1]);
  std::string error;
  std::unique_ptr<TlsStream> tls = context.Accept(server_end.get(), &error);
  Check(tls != nullptr, "a TLS stream");

  // The first byte sets the size of the pieces the rest arrives in.
  size_t piece = size == 0 ? 1 : 1 + data[0] % 64 * 8;
  size_t at = size == 0 ? 0 : 1;
  OutputQueue out;
  char buffer[4096];
  TlsStream::Outcome last = TlsStream::kBlocked;
  for (bool closed = false; !closed;) {
    if (at < size) {
      size_t n = std::min(piece, size - at);
      Check(::send(client_end.get(), data + at, n, MSG_NOSIGNAL) ==
                static_cast<ssize_t>(n),
            "the input sent whole");
      at += n;
    } else {
      ::shutdown(client_end.get(), SHUT_WR);
      closed = true;
    }
    if (tls->handshaking()) {
      last = tls->Handshake();
      Check(!tls->HasPending() || !tls->handshaking(),
            "nothing to read before the handshake is done");
      if (last == TlsStream::kBlocked) {
        Check(tls->handshake_wants() != 0,
              "a blocked handshake names what it waits for");
      }
      // Nothing goes out before the keys do.
      if (out.empty()) out.Push(MakeMessage("a line\n"));
      Check(tls->Flush(&out).ok() || !tls->handshaking(),
            "a flush during the handshake does not fail");
      if (tls->handshaking()) {
        Check(out.bytes() == 7 && tls->held() == 0,
              "nothing taken before the handshake is done");
      }
    }
    if (last == TlsStream::kFailed) {
      Check(StartsWith(tls->error(), "TLS handshake failed: "),
            "a failed handshake says so: " + tls->error());
      break;
    }
    if (!tls->handshaking()) {
      size_t got = 0;
      last = tls->Read(buffer, sizeof buffer, &got);
      Check((last == TlsStream::kOk) == (got > 0),
            "bytes read exactly when the read succeeds");
      if (last == TlsStream::kFailed) {
        Check(StartsWith(tls->error(), "TLS read failed: "),
              "a failed read says so: " + tls->error());
        break;
      }
      if (last == TlsStream::kEnded) break;
    }
    Drain(client_end.get());
  }
  // After the end of the input, a handshake still under way cannot go
  // on: the peer is gone.
  if (tls->handshaking()) {
    Check(tls->Handshake() == TlsStream::kFailed,
          "a handshake whose peer is gone fails");
  }
  return 0;
}
