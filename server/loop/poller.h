#ifndef CHAT_SERVER_LOOP_POLLER_H_
#define CHAT_SERVER_LOOP_POLLER_H_

#include <sys/epoll.h>

#include <cstdint>
#include <functional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/status.h"
#include "base/unique_fd.h"
#include "server/loop/channel.h"

/// The server's one epoll instance and the one owner of its tags: every
/// descriptor the server watches (listener, signals, clients, Redis) is
/// registered here and gets a Channel, and each event goes to the handler
/// given with it. Tags are never reused, so an event that comes for a
/// descriptor closed earlier in the same round finds nobody and is
/// dropped. Declare it before every channel it hands out, so that it
/// outlives them.
class Poller {
 public:
  using Handler = Channel::Handler;
  /// Urgent handlers run before the others of their round (the stop).
  enum Priority { kNormal, kUrgent };

  Poller() = default;
  Poller(const Poller&) = delete;
  Poller& operator=(const Poller&) = delete;

  /// Creates the epoll instance; call once before anything else.
  Status Open();

  /// Watches `fd` for `events` and sets `*channel` to the registration;
  /// `handler` gets the events until the channel is closed or gone.
  Status Add(int fd, uint32_t events, Handler handler, Channel* channel,
             Priority priority = kNormal);

  /// Waits up to `timeout_ms` (-1: no limit) and hands each event to its
  /// handler, the urgent ones first.
  Status Poll(int timeout_ms);
  /// Makes the Poll() under way return once the handler running now is
  /// done, the rest of its round dropped.
  void Interrupt() { interrupted_ = true; }
  /// Waits up to `timeout_ms` for any event, handling none.
  void Wait(int timeout_ms);
  /// Gives back what its tables hold beyond what its channels need now,
  /// after a crowd has gone; between rounds.
  void Compact();

 private:
  friend class Channel;
  struct Entry {
    Handler handler;
    Priority priority = kNormal;
    bool live = true;
  };

  /// The one place an epoll_event is built.
  Status Control(int op, int fd, uint64_t tag, uint32_t events);
  void Remove(uint64_t tag, int fd);

  UniqueFd epoll_;
  uint64_t next_tag_ = 1;
  // Node-based: an entry stays where it is while others come and go, so
  // a handler may add or remove channels, its own too.
  std::unordered_map<uint64_t, Entry> entries_;
  std::vector<uint64_t> removed_;  // entries to erase after the round
  bool dispatching_ = false;
  bool interrupted_ = false;
  std::vector<epoll_event> events_;
  std::vector<std::pair<Entry*, uint32_t>> ready_;  // of the round under way
};

#endif  // CHAT_SERVER_LOOP_POLLER_H_
