#ifndef CHAT_CLIENT_LINK_H_
#define CHAT_CLIENT_LINK_H_

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "base/mutex.h"
#include "base/status.h"
#include "base/thread_annotations.h"
#include "client/connection.h"
#include "client/output.h"
#include "client/reconnect_plan.h"

/// The link to the chat server at the input line: one connection after
/// another, made again whenever one ends, and a queue in front of them.
/// The main flow's writes only queue their request lines, so a prompt
/// never waits for the server; a sender thread of its own hands them to
/// the connection in order, each once, and keeps them while there is no
/// connection. The receiver reads, and connects again when a read ends
/// the connection. The input line's mark tells the user what goes on.
class Link final : public Connection {
 public:
  /// Makes a connection, or fails with the reason (Connector::Connect in
  /// the program).
  using Connect = std::function<Status(std::unique_ptr<Connection>*)>;

  /// Takes over `first`, the connection that stands, and makes the next
  /// ones with `connect`; `address` is how the user named the server.
  /// Shows its marks and notices through `output`, which must outlive
  /// it; it is never destroyed, as the threads that use it are never
  /// joined.
  Link(std::unique_ptr<Connection> first, Connect connect, std::string address,
       Output* output);

  /// The receiver's: reads the current connection. Once a read ends it,
  /// nothing more is written to it.
  ssize_t Read(char* buf, size_t size) override;
  std::string ReadErrorText(int error) const override;

  /// Queues `data` (whole request lines) to go out in order; never fails
  /// and never waits.
  Status Write(std::string_view data) override EXCLUDES(mu_);

  /// The name to send again first thing on every new connection; empty
  /// for none.
  void SetName(std::string name) EXCLUDES(mu_);

  /// The receiver's, once a read has ended the current connection (and
  /// that has been told): waits and tries again, as ReconnectPlan says,
  /// until a connection stands; then says so and lets the queue go out
  /// on it, behind the rename request.
  void Reconnect() EXCLUDES(mu_);

  /// Before the program ends: waits up to `limit` for the queue to go
  /// out, while a connection stands.
  void Drain(std::chrono::milliseconds limit) EXCLUDES(mu_);

  /// How long the oldest queued line may wait for its write before the
  /// mark shows how many wait.
  static constexpr std::chrono::milliseconds kShowQueueAfter{500};
  /// The most bytes handed to the connection in one write.
  static constexpr size_t kMaxWrite = 64 * 1024;

 private:
  using Clock = std::chrono::steady_clock;

  /// The sender thread: takes whole lines from the queue and writes them.
  void Send() EXCLUDES(mu_);
  /// The watcher thread: brings the mark up to date while one shows or a
  /// write waits.
  void Watch() EXCLUDES(mu_);
  /// Whether the current connection has yet to hear the name.
  bool NameDue() const REQUIRES(mu_);
  /// Shows the mark for the state now if it changed; unless `refresh`,
  /// a mere change of the count waits for the watcher.
  void UpdateMark(bool refresh) REQUIRES(mu_);
  /// What the mark says of the connection from now on.
  void SetState(std::string state) EXCLUDES(mu_);
  /// Waits until `deadline`, showing the seconds left to the next try.
  void CountDown(Clock::time_point deadline) EXCLUDES(mu_);

  const Connect connect_;
  const std::string address_;
  Output& output_;
  ReconnectPlan plan_;  // the receiver's
  /// The connection the receiver reads; the receiver's alone.
  std::shared_ptr<Connection> reading_;

  Mutex mu_;
  CondVar changed_;
  /// The connection the sender writes; null while there is none.
  std::shared_ptr<Connection> current_ GUARDED_BY(mu_);
  uint64_t generation_ GUARDED_BY(mu_) = 0;  ///< counts the connections
  /// Request lines not yet handed over, in blocks of whole lines, one
  /// write each: a block that failed goes out whole next time, and a
  /// long queue holds little more than its bytes (no buffer that doubles
  /// as it grows).
  struct Block {
    std::string bytes;
    size_t lines = 0;
  };
  std::deque<Block> queue_ GUARDED_BY(mu_);
  size_t queued_lines_ GUARDED_BY(mu_) = 0;
  /// The lines of the write in progress, and since when it waits.
  size_t writing_lines_ GUARDED_BY(mu_) = 0;
  Clock::time_point writing_since_ GUARDED_BY(mu_);
  std::string name_ GUARDED_BY(mu_);
  /// The connection that heard the name last.
  uint64_t named_generation_ GUARDED_BY(mu_) = ~uint64_t{0};
  /// What the mark says of the connection: "" while one stands.
  std::string state_ GUARDED_BY(mu_);
  std::string shown_mark_ GUARDED_BY(mu_);
  Clock::time_point marked_at_ GUARDED_BY(mu_);
};

#endif  // CHAT_CLIENT_LINK_H_
