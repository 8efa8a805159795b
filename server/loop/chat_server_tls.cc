// The chat server's TLS: handshakes inside the loop, TLS reads, and
// the certificate read again on SIGHUP. The rest of the loop is in
// chat_server.cc.

#include <errno.h>
#include <sys/epoll.h>
#include <sys/signalfd.h>

#include "base/fd_io.h"
#include "server/loop/chat_server.h"
#include "server/loop/log.h"

void ChatServer::Reload() {
  // Several signals before this read are one reload.
  signalfd_siginfo info;
  while (ReadSome(reload_.get(), &info, sizeof info) > 0) {
  }
  if (!tls_) {
    Log("reload: nothing to reload without TLS");
    return;
  }
  Status s = tls_->Load();
  if (s.ok()) {
    Log("reload: TLS certificate " + options_.tls_cert + ": " +
        tls_->description() + "; new connections use it");
  } else {
    Log("reload failed, keeping the TLS certificate in use (" +
        tls_->description() + "): " + s.message());
  }
}

void ChatServer::Shake(Connection& c) {
  TlsStream& tls = *c.tls();
  switch (tls.Handshake()) {
    case TlsStream::kOk:
      break;
    case TlsStream::kBlocked:
      UpdateEvents(c);
      return;
    default:
      Doom(c, tls.error());
      return;
  }
  timers_.Clear(c.id(), Timers::kHandshake);
  std::vector<Outgoing> out;
  room_->Join(c.id(), c.address(), &out);
  Deliver(&out);
  // Lines that came with the handshake's last bytes are not signalled.
  if (tls.HasPending()) Receive(c);
  if (!c.doomed && c.lines().empty()) UpdateEvents(c);
}

ssize_t ChatServer::ReadTls(Connection& c) {
  TlsStream& tls = *c.tls();
  size_t got = 0;
  switch (tls.Read(buffer_.data(), buffer_.size(), &got)) {
    case TlsStream::kOk:
      return static_cast<ssize_t>(got);
    case TlsStream::kEnded:
      return 0;
    case TlsStream::kBlocked:
      if (tls.read_wants() != EPOLLIN) UpdateEvents(c);
      errno = EAGAIN;
      return -1;
    default:
      Doom(c, tls.error());
      return -1;
  }
}
