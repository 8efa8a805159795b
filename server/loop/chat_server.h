#ifndef CHAT_SERVER_LOOP_CHAT_SERVER_H_
#define CHAT_SERVER_LOOP_CHAT_SERVER_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/status.h"
#include "base/unique_fd.h"
#include "server/loop/acceptor.h"
#include "server/loop/channel.h"
#include "server/loop/operator_desk.h"
#include "server/loop/poller.h"
#include "server/loop/delivery.h"
#include "server/loop/timers.h"
#include "server/loop/transport_factory.h"
#include "server/loop/turn_queue.h"
#include "server/loop/user_connection.h"
#include "server/metrics/metrics.h"
#include "server/rules/address_floods.h"
#include "server/rules/admission.h"
#include "server/rules/output_limit.h"
#include "server/rules/output_memory.h"
#include "server/rules/pending_handshakes.h"
#include "server/rules/room.h"
#include "server/rules/trim_rule.h"

/// The chat server: one thread, one epoll loop, non-blocking sockets. It
/// cuts what each client sends into lines, hands them to the room as
/// requests and delivers what the room answers as each socket takes it.
/// Connects and disconnects are logged to standard error, one line each.
///
/// No client can hold the others up: each turn of the loop handles a few
/// lines of each connection in turn and flushes between turns; a client
/// past its budget of requests is read no more until the budget refills;
/// one that does not take its output is cut off.
///
/// How clients come in (listening, transports, handshakes, joins) is in
/// chat_server_admission.cc; the rest of the loop in chat_server.cc.
class ChatServer : private OperatorDesk::Floor {
 public:
  struct Options {
    /// When a client that does not take its output is cut off.
    OutputLimit::Limits output;
    /// What all the output waiting may cost in all (bytes, each entry
    /// counted too) before the connections holding the most are cut;
    /// 0: no limit.
    size_t max_output_memory = 256 << 20;
    /// How long a client that has stopped sending gets to take the
    /// output still waiting for it.
    std::chrono::milliseconds close_grace{10000};
    /// Each client's budget of requests: a burst of lines at once,
    /// refilled at a rate of lines a second; rate 0: no budget.
    int64_t flood_burst = 100;
    int64_t flood_rate = 20;
    /// The budget that all the connections from one address share, in
    /// clients' worth; 0: none.
    int64_t flood_per_address = 3;
    /// Connections taken in all and from one address.
    Admission::Limits admission;
    /// A line must be finished this long after its first byte came.
    std::chrono::seconds line_timeout{60};
    /// With both: the port speaks TLS only, with the certificate chain
    /// and the key in these PEM files.
    std::string tls_cert, tls_key;
    /// How long a client has to finish its TLS handshake.
    std::chrono::seconds handshake_timeout{10};
    /// TLS handshakes under way at once, in all and from one address.
    PendingHandshakes::Limits handshakes;
    /// The operator's control socket (empty: none) and the folder where
    /// bans are kept (empty: they last until the server stops).
    std::string control, state_dir;
    /// "IP:PORT" on which to serve /metrics (empty: none).
    std::string metrics;
  };

  /// Serves `room`; without one, a room of its own (ChatRoom).
  explicit ChatServer(Options options, std::unique_ptr<Room> room = nullptr);
  ChatServer() : ChatServer(Options{}) {}

  /// Reads the TLS files, if any, then listens on `ip` and `port` (0: a
  /// free port); see Listen().
  Status Start(const std::string& ip, int64_t port);

  /// The address bound by Start(), as "IP:port".
  const std::string& address() const { return acceptor_.address(); }

  /// Makes Run() stop gracefully once `fd` becomes readable (see
  /// BlockStopSignals); call after Start().
  Status StopOn(UniqueFd fd);
  /// Makes Run() read the TLS files again whenever `fd` becomes
  /// readable, a signalfd (see BlockReloadSignal); call after Start().
  Status ReloadOn(UniqueFd fd);

  /// Serves clients until stopped (then OK) or until the loop fails.
  Status Run();
  /// One round of Run(): waits up to the next deadline, `max_wait_ms` at
  /// most (-1: no limit), and acts on what came and what is due.
  Status Round(int max_wait_ms);
  /// Whether a stop has come: Round() has shut the server down.
  bool stopped() const { return stopping_; }

  /// Serves the client on the connected socket `fd` from `address`
  /// ("IP:port") as if it had been accepted; after Start().
  void Adopt(UniqueFd fd, const std::string& address) {
    Admit(std::move(fd), address);
  }

 private:
  using Clock = UserConnection::Clock;

  /// Takes a new client into the loop and, once its handshake is done
  /// if it has one, into the room.
  void Admit(UniqueFd fd, const std::string& address);
  /// Epoll `events` on the socket of `c`.
  void OnEvents(UserConnection& c, uint32_t events);
  /// Goes on with the handshake of `c`; once it is done, `c` joins the
  /// room.
  void Shake(UserConnection& c);

  /// Reads once from `c` and queues the lines that completes for their
  /// turn.
  void Receive(UserConnection& c);
  /// Gives every connection with lines waiting one turn, round-robin: a
  /// few lines each, as far as its budget goes.
  void TakeTurns();
  void HandleLine(UserConnection& c, LineSplitter::Piece piece,
                  std::vector<Outgoing>* out);
  /// Logs the renames the room has made, and names their connections.
  void NoteRenames();
  /// After a turn: another turn, a wait for the budget, the end of the
  /// input, or reading again.
  void AfterTurn(UserConnection& c, Clock::time_point now);
  /// The peer has finished sending and its last line is handled: it
  /// leaves the room and gets what is still queued for it.
  void FinishInput(UserConnection& c);
  /// The one way out for what the room says (Delivery), counted.
  void Deliver(std::vector<Outgoing>* out);
  /// Ends `c` for `why`: it leaves the room at once, and a last line
  /// past any limit says why; then it closes once that has gone, or
  /// after a moment. The log gives `detail` too.
  void End(UserConnection& c, const std::string& why,
           const std::string& detail);
  /// Ends `c` with `last_line`, logging `why`: End() without its words.
  void Eject(UserConnection& c, const std::string& last_line,
             const std::string& why) override;
  void DeliverFromDesk(std::vector<Outgoing>* out) override { Deliver(out); }
  /// Queues the lines to many that Delivery holds back, counted.
  void Spread();
  /// Takes `c` into the room, its handshake done if it had one.
  void JoinRoom(UserConnection& c);

  /// Puts `c` on the list of connections to settle this round: its
  /// output flushed, its limits checked, its registration brought up to
  /// date. Whatever changes a connection ends here.
  void Touch(UserConnection& c) {
    if (c.MarkToSettle()) to_settle_.push_back(c.id());
  }
  void MarkForTurn(UserConnection& c);
  /// Stops reading from `c` until its budget allows another line.
  void Hold(UserConnection& c);
  /// Puts `c` on the list of connections to close, with the reason logged.
  void Doom(UserConnection& c, std::string reason);
  /// Closes the doomed and settles the touched until neither is left.
  void Settle();
  /// Checks the output limits of `c` after a flush.
  void CheckOutput(UserConnection& c, Clock::time_point now);
  /// Cuts the connections that hold the most output while all of it
  /// costs more than the server allows.
  void CutForMemory();
  /// Makes the registration of `c` and its line's clock match what it
  /// waits for at `now`.
  void UpdateEvents(UserConnection& c, Clock::time_point now);
  /// Closes `id` and tells the room.
  void Close(UserId id, const std::string& reason);

  /// Hands back to the system what a storm of connections or of output
  /// left free: the tables' spare room, then the heap's free pages.
  void GiveMemoryBack();

  /// Milliseconds to wait for events: until the next deadline, `most`
  /// at most (-1: no limit), none while lines wait their turn.
  int Timeout(int most) const;
  /// Acts on the deadlines that have passed.
  void Expire();

  UserConnection* Find(UserId id);

  /// Stops accepting, tells every client the server is going, sends what
  /// the sockets take within a second and closes them all.
  void Shutdown();

  Options options_;
  // Before every channel it hands out, so that it outlives them.
  Poller poller_;
  UniqueFd stop_;
  Channel stop_channel_;
  UniqueFd reload_;
  Channel reload_channel_;
  bool stopping_ = false;
  TransportFactory transports_;
  Acceptor acceptor_;
  Timers timers_;
  std::unique_ptr<Room> room_;
  UserId next_id_ = 1;
  // Before the connections, whose output they count and whose budgets
  // they share until they go.
  OutputMemory memory_;
  AddressFloods floods_;
  PendingHandshakes handshakes_;
  UserConnections connections_;
  std::vector<UserId> to_settle_;
  std::vector<UserId> settling_;  // the batch of to_settle_ being settled
  TurnQueue turns_;
  Delivery delivery_{&connections_, &to_settle_};
  std::vector<std::pair<UserId, std::string>> doomed_;
  TrimRule trim_;
  std::vector<char> buffer_;
  Metrics metrics_{room_->Reach() != nullptr};
  OperatorDesk desk_{this, &connections_, room_.get(), &metrics_};
};

#endif  // CHAT_SERVER_LOOP_CHAT_SERVER_H_
