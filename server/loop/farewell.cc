#include "server/loop/farewell.h"

#include <vector>

#include "base/fd_io.h"
#include "server/loop/log.h"

void SayFarewell(UserConnections* connections, Poller* poller,
                 const Message& notice, std::chrono::milliseconds grace) {
  using Clock = std::chrono::steady_clock;
  for (auto& [id, c] : *connections) {
    // Not to one still in its TLS handshake: nothing can go to it yet.
    if (!c->handshaking()) c->Queue(notice);
    c->WatchOutputOnly();
  }
  Clock::time_point deadline = Clock::now() + grace;
  std::vector<char> buffer(64 * 1024);
  for (;;) {
    for (auto it = connections->begin(); it != connections->end();) {
      UserConnection& c = *it->second;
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
    poller->Wait(static_cast<int>(left.count()));
  }
  for (auto& [id, c] : *connections) {
    Log("disconnect " + c->address() +
        ": server shutting down; output not taken in time");
  }
  connections->clear();
}
