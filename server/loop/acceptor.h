#ifndef CHAT_SERVER_LOOP_ACCEPTOR_H_
#define CHAT_SERVER_LOOP_ACCEPTOR_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "base/status.h"
#include "base/unique_fd.h"
#include "server/loop/channel.h"
#include "server/loop/poller.h"
#include "server/rules/admission.h"

/// The listening socket and what it takes to accept from it on a busy
/// server: a bounded number of connections per wake-up, so that those
/// already connected are served in between; a spare descriptor given up
/// to accept and close one newcomer when none is left, so that the
/// listener does not spin; and a short pause when even that fails.
/// Newcomers past the limits, in all or from one address, get one line
/// that says so and are closed; nobody else hears of them. A few
/// descriptors stay in reserve for the server's own needs.
class Acceptor {
 public:
  using Clock = std::chrono::steady_clock;
  /// Takes one new connection: its socket and "IP:port".
  using Admit = std::function<void(UniqueFd fd, const std::string& address)>;

  /// Descriptors never given to clients: the listener, the Redis links,
  /// the log, the spare and whatever the libraries open keep working at
  /// the limit.
  static constexpr size_t kReserve = 16;

  explicit Acceptor(Admission::Limits limits) : admission_(limits) {}

  /// Listens (see Listen) and, watched by `poller`, hands each newcomer
  /// to `admit`.
  Status Start(Poller* poller, const std::string& ip, int64_t port,
               Admit admit);
  /// The address bound, as "IP:port".
  const std::string& address() const { return address_; }

  /// A connection admitted from `address` has closed.
  void Release(const std::string& address) { admission_.Release(address); }
  /// When a pause ends, if one is on.
  std::optional<Clock::time_point> ResumeAt() const;
  /// Ends a pause whose time has come.
  void Expire(Clock::time_point now);
  /// Newcomers past the limits are closed without the line that says
  /// why: over TLS it could not be read.
  void RefuseSilently() { silent_ = true; }
  /// Has `counter` told of every newcomer refused, with why.
  void CountRefusals(std::function<void(Admission::Verdict)> counter) {
    count_refusal_ = std::move(counter);
  }
  /// Stops listening for good.
  void Close() {
    channel_.Close();
    listener_.Reset();
  }

 private:
  /// Accepts one waiting connection on the spare descriptor and closes it
  /// at once. False if even that failed.
  bool ShedOne();
  /// Tells the newcomer why it is not taken, and the log at most once a
  /// second.
  void Refuse(UniqueFd fd, const std::string& address, Admission::Verdict why);
  /// Accepts the connections waiting, up to a batch.
  void AcceptAll();

  Admit admit_;
  std::string address_;
  UniqueFd listener_;
  Channel channel_;
  UniqueFd spare_;
  bool paused_ = false;
  Clock::time_point resume_at_{};
  Admission admission_;
  Clock::time_point last_refusal_log_{};
  size_t refusals_unlogged_ = 0;
  bool silent_ = false;
  std::function<void(Admission::Verdict)> count_refusal_;
};

#endif  // CHAT_SERVER_LOOP_ACCEPTOR_H_
