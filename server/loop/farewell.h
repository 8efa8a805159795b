#ifndef CHAT_SERVER_LOOP_FAREWELL_H_
#define CHAT_SERVER_LOOP_FAREWELL_H_

#include <chrono>
#include <memory>
#include <unordered_map>

#include "server/loop/connection.h"
#include "server/rules/outgoing.h"

using Connections = std::unordered_map<UserId, std::unique_ptr<Connection>>;

/// How a stopping server leaves its clients: each gets `notice` after what
/// is queued for it, past any limit; what the sockets take within `grace`
/// is sent, watched on `epoll_fd`; then every connection is closed and
/// logged, so that the stop takes about `grace` whatever the load.
void SayFarewell(Connections* connections, int epoll_fd, const Message& notice,
                 std::chrono::milliseconds grace);

#endif  // CHAT_SERVER_LOOP_FAREWELL_H_
