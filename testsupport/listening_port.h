#ifndef CHAT_TESTSUPPORT_LISTENING_PORT_H_
#define CHAT_TESTSUPPORT_LISTENING_PORT_H_

#include <sys/types.h>

#include <chrono>

#include "testsupport/deadline.h"

/// Waits until process `pid` holds a listening TCP socket, and gives its
/// port: for programs told to listen on port 0 that do not say which
/// port they got (ncat). Read from /proc, so that nothing connects to
/// the program before the test does. 0 at the deadline.
int WaitForListeningPort(pid_t pid,
                         std::chrono::milliseconds timeout = kDeadline);

#endif  // CHAT_TESTSUPPORT_LISTENING_PORT_H_
