#include "server/loop/socket_options.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace {

// Keep-alive probes find a peer that vanished without a word within
// about two minutes of silence; an idle user who is there is never cut.
constexpr int kKeepAliveIdle = 60, kKeepAliveInterval = 15,
              kKeepAliveProbes = 4;

void SetOption(int fd, int level, int name, int value) {
  ::setsockopt(fd, level, name, &value, sizeof value);
}

}  // namespace

void SetReuseAddress(int fd) { SetOption(fd, SOL_SOCKET, SO_REUSEADDR, 1); }

void TuneClientSocket(int fd) {
  SetOption(fd, IPPROTO_TCP, TCP_NODELAY, 1);  // lines go at once
  SetOption(fd, SOL_SOCKET, SO_KEEPALIVE, 1);
  SetOption(fd, IPPROTO_TCP, TCP_KEEPIDLE, kKeepAliveIdle);
  SetOption(fd, IPPROTO_TCP, TCP_KEEPINTVL, kKeepAliveInterval);
  SetOption(fd, IPPROTO_TCP, TCP_KEEPCNT, kKeepAliveProbes);
}
