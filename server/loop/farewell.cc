#include "server/loop/farewell.h"

#include <sys/epoll.h>

#include <array>
#include <vector>

#include "base/fd_io.h"
#include "server/loop/log.h"
#include "server/loop/socket_io.h"

void SayFarewell(Connections* connections, int epoll_fd, const Message& notice,
                 std::chrono::milliseconds grace) {
  using Clock = std::chrono::steady_clock;
  for (auto& [id, c] : *connections) {
    // Not to one still in its TLS handshake: nothing can go to it yet.
    if (!c->handshaking()) c->Queue(notice);
    // From now on each socket is only written, and woken for that.
    epoll_event ev{};
    ev.events = EPOLLOUT;
    ev.data.u64 = id;
    ::epoll_ctl(epoll_fd, EPOLL_CTL_MOD, c->fd(), &ev);
  }
  Clock::time_point deadline = Clock::now() + grace;
  std::vector<char> buffer(64 * 1024);
  std::array<epoll_event, 256> events;
  for (;;) {
    for (auto it = connections->begin(); it != connections->end();) {
      Connection& c = *it->second;
      Status s = c.Flush();
      if (s.ok() && c.backlog() > 0) {
        ++it;
        continue;
      }
      // What the peer sent last is read and dropped: closing a socket
      // with unread input would reset the connection, and the peer could
      // lose the lines just sent to it.
      for (int i = 0; i < 16; ++i) {
        if (ReadSome(c.fd(), buffer.data(), buffer.size()) <= 0) break;
      }
      Log("disconnect " + c.address() + ": " +
          (s.ok() ? "server shutting down" : s.message()));
      it = connections->erase(it);
    }
    auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (connections->empty() || left.count() <= 0) break;
    WaitForEvents(epoll_fd, events.data(), static_cast<int>(events.size()),
                  static_cast<int>(left.count()));
  }
  for (auto& [id, c] : *connections) {
    Log("disconnect " + c->address() +
        ": server shutting down; output not taken in time");
  }
  connections->clear();
}
