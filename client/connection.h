#ifndef CHAT_CLIENT_CONNECTION_H_
#define CHAT_CLIENT_CONNECTION_H_

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "base/status.h"

/// The client's link to the chat server, as the client uses it: the
/// receiver reads, the main flow writes. TcpConn in the program; a fake
/// in the tests of the modes.
class Connection {
 public:
  virtual ~Connection() = default;

  /// Blocks until bytes arrive: their count (at most `size`), 0 at the
  /// end of the stream, -1 on error (errno set).
  virtual ssize_t Read(char* buf, size_t size) = 0;

  /// The text of a failed read, `error` being its errno.
  virtual std::string ReadErrorText(int error) const = 0;

  /// Sends every byte of `data`, or fails with the text to show.
  virtual Status Write(std::string_view data) = 0;

  /// Ends both directions at once, so that a read or a write waiting on
  /// it returns; for a connection that is being given up.
  virtual void Shutdown() {}
};

#endif  // CHAT_CLIENT_CONNECTION_H_
