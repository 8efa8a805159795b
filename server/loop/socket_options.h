#ifndef CHAT_SERVER_LOOP_SOCKET_OPTIONS_H_
#define CHAT_SERVER_LOOP_SOCKET_OPTIONS_H_

/// The options the server sets on its sockets, each set in one place.
/// A failure leaves the socket as the system made it: none of them is
/// needed for a connection to work (a socket pair takes none of them).

/// A listener that may bind the port again at once after a restart.
void SetReuseAddress(int fd);

/// A client's socket: lines go out at once, and keep-alive probes find a
/// peer that vanished without a word.
void TuneClientSocket(int fd);

#endif  // CHAT_SERVER_LOOP_SOCKET_OPTIONS_H_
