#ifndef CHAT_SERVER_LOOP_CHANNEL_H_
#define CHAT_SERVER_LOOP_CHANNEL_H_

#include <cstdint>
#include <functional>

#include "base/status.h"

class Poller;

/// One descriptor's registration with the Poller: the epoll events
/// watched on it. Move-only; closing it, or its end, stops the watch, so
/// declare it after the descriptor it watches. Empty until Poller::Add()
/// fills it.
class Channel {
 public:
  /// Takes the epoll events that came.
  using Handler = std::function<void(uint32_t events)>;

  Channel() = default;
  ~Channel() { Close(); }
  Channel(Channel&& other) noexcept { *this = std::move(other); }
  Channel& operator=(Channel&& other) noexcept;
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  bool registered() const { return poller_ != nullptr; }
  /// The events watched now.
  uint32_t events() const { return events_; }
  /// Watches for `events` from now on (0: none for now); no system call
  /// when they are those watched already.
  Status Watch(uint32_t events);
  /// Stops watching, while the descriptor is still open.
  void Close();

 private:
  friend class Poller;

  Poller* poller_ = nullptr;
  uint64_t tag_ = 0;
  int fd_ = -1;
  uint32_t events_ = 0;
};

#endif  // CHAT_SERVER_LOOP_CHANNEL_H_
