#ifndef CHAT_HARNESS_LISTENER_H_
#define CHAT_HARNESS_LISTENER_H_

#include <cstdint>
#include <string>

#include "base/status.h"
#include "base/unique_fd.h"

/// A listening TCP socket, close-on-exec, on `ip` (an IPv4 or IPv6
/// literal: a loopback address in the tests and benchmarks) at a port the
/// system picks, given in `*port`; `backlog` connections may wait.
Status ListenOn(const std::string& ip, int backlog, UniqueFd* listener,
                uint16_t* port);

#endif  // CHAT_HARNESS_LISTENER_H_
