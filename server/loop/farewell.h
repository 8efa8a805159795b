#ifndef CHAT_SERVER_LOOP_FAREWELL_H_
#define CHAT_SERVER_LOOP_FAREWELL_H_

#include <chrono>

#include "server/loop/poller.h"
#include "server/loop/user_connection.h"
#include "server/rules/outgoing.h"

/// How a stopping server leaves its clients: each gets `notice` after what
/// is queued for it, past any limit; what the sockets take within `grace`
/// is sent, waited for with `poller`; then every connection is closed and
/// logged, so that the stop takes about `grace` whatever the load.
void SayFarewell(UserConnections* connections, Poller* poller,
                 const Message& notice, std::chrono::milliseconds grace);

#endif  // CHAT_SERVER_LOOP_FAREWELL_H_
