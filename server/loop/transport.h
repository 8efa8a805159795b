#ifndef CHAT_SERVER_LOOP_TRANSPORT_H_
#define CHAT_SERVER_LOOP_TRANSPORT_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/status.h"
#include "server/loop/output_queue.h"

/// How the bytes of one connection go over its non-blocking socket: as
/// they are (PlainTransport) or through TLS (TlsStream). The loop drives
/// every connection the same way and never asks which it has. Nothing
/// here waits: each call does what the socket allows now and says which
/// epoll events it needs to go on.
class Transport {
 public:
  /// How a call ended.
  enum Outcome {
    kOk,       ///< done (the handshake), or bytes were read
    kBlocked,  ///< go on once the socket has the events wanted
    kEnded,    ///< the peer has finished sending (reads only)
    kFailed,   ///< the connection is broken: error() says why
  };

  virtual ~Transport() = default;

  /// Whether it waits for a handshake to finish: until then nothing is
  /// read or sent as lines.
  virtual bool handshaking() const = 0;
  /// Goes on with the handshake.
  virtual Outcome Handshake() = 0;

  /// Reads into `buffer`, which it fills as far as the bytes received
  /// go, and sets `*got`: kOk with `*got` > 0, or kBlocked, kEnded or
  /// kFailed with nothing read.
  virtual Outcome Read(char* buffer, size_t size, size_t* got) = 0;
  /// Whether bytes already taken from the socket wait for the next
  /// Read(): epoll will not tell of those.
  virtual bool HasPending() const = 0;

  /// Sends what the socket takes of `out`, several pieces a call, and
  /// consumes what has gone out for good. Fails with the system's text
  /// when the connection is broken.
  virtual Status Flush(OutputQueue* out) = 0;
  /// Bytes taken from the queue that have not gone yet (a TLS record the
  /// socket refused, which goes again as it is).
  virtual size_t unsent() const { return 0; }

  /// The epoll events to watch when the connection wants `wanted` for
  /// its lines, with what the transport itself needs added.
  virtual uint32_t Events(uint32_t wanted) const = 0;
  /// The epoll event the last blocked read or write waits for, when it
  /// is not the obvious one (a read may need the socket writable, and a
  /// write readable); 0 otherwise.
  virtual uint32_t read_wants() const = 0;
  virtual uint32_t write_wants() const = 0;

  /// Called when a client of this transport would have sent its first
  /// bytes: if the peer has sent nothing, tells it in plain text what
  /// the port speaks, sets error() and returns true (close it then).
  virtual bool TurnAwaySilent() { return false; }

  /// Why the connection failed.
  virtual const std::string& error() const = 0;
};

#endif  // CHAT_SERVER_LOOP_TRANSPORT_H_
