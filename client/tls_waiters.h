#ifndef CHAT_CLIENT_TLS_WAITERS_H_
#define CHAT_CLIENT_TLS_WAITERS_H_

/// The bookkeeping that lets two flows share one TLS connection over a
/// non-blocking socket: each call into the TLS library is made under one
/// lock, and a flow told to wait sleeps on the socket without it. A call
/// by one flow may move the bytes the other is asleep for (reading the
/// records it waits for, or sending the bytes it had queued), so after
/// each call the caller asks whether the other must be woken; without
/// that the other would sleep on a socket that has nothing more to say.
/// Pure: no sockets, no locks; its owner keeps it under the lock.
class TlsWaiters {
 public:
  /// The two flows: the one that reads and the one that writes.
  enum Side { kReader = 0, kWriter = 1 };
  /// What a flow sleeps for.
  enum Want { kNothing, kReadable, kWritable };

  /// `side` was told to wait for `want` and is about to sleep on it.
  void Sleeping(Side side, Want want) { wants_[side] = want; }

  /// `side` is awake and about to call again.
  void Awake(Side side) { wants_[side] = kNothing; }

  /// What `side` sleeps for, kNothing when awake or already woken.
  Want Waiting(Side side) const { return wants_[side]; }

  /// After a call by `side` that read (`read`) or wrote (`wrote`) bytes
  /// on the socket: whether the other flow must be woken. Reading may
  /// have taken in the records the other waits to read; writing may have
  /// sent what the other had queued. Each sleep is woken once.
  bool MustWake(Side side, bool read, bool wrote);

 private:
  Want wants_[2] = {kNothing, kNothing};
};

#endif  // CHAT_CLIENT_TLS_WAITERS_H_
