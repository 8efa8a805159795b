#ifndef CHAT_CLIENT_TCP_CONN_H_
#define CHAT_CLIENT_TCP_CONN_H_

#include <sys/socket.h>
#include <sys/types.h>

#include <string>
#include <string_view>

#include "base/status.h"
#include "base/unique_fd.h"
#include "client/connection.h"

/// An open TCP connection. One flow may read while another writes; the
/// program never closes it before it ends.
class TcpConn final : public Connection {
 public:
  TcpConn() = default;
  /// Takes a connected socket; remembers both ends' addresses now, so
  /// that error texts can name them after the peer has gone. `dialed`
  /// names the remote end should the peer be gone already.
  explicit TcpConn(UniqueFd fd, std::string_view dialed = {});

  /// Blocks until bytes arrive: their count (at most `size`), 0 at the
  /// end of the stream, -1 on error (errno set).
  ssize_t Read(char* buf, size_t size) override;

  /// The text of a failed read, `error` being its errno:
  /// "read tcp LOCAL->REMOTE: read: <reason>".
  std::string ReadErrorText(int error) const override;

  /// Hands every byte of `data` to the system in one call, or fails with
  /// "write tcp LOCAL->REMOTE: write: <reason>". Never raises SIGPIPE.
  Status Write(std::string_view data) override;

  /// "write tcp LOCAL->REMOTE: <syscall>: <reason>", `error` being the
  /// errno of the failed `syscall`.
  std::string WriteErrorText(const char* syscall, int error) const;

  void Shutdown() override;

  bool valid() const { return fd_.valid(); }
  int fd() const { return fd_.get(); }
  /// "IP:port", IPv6 in brackets.
  const std::string& local_address() const { return local_; }
  const std::string& remote_address() const { return remote_; }

 private:
  UniqueFd fd_;
  std::string local_;
  std::string remote_;
};

#endif  // CHAT_CLIENT_TCP_CONN_H_
