#ifndef CHAT_SERVER_CLUSTER_ROOM_LOG_H_
#define CHAT_SERVER_CLUSTER_ROOM_LOG_H_

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "server/cluster/envelope.h"

/// This node's place in the room's log: the one order in which every
/// node delivers what crosses nodes. Redis numbers each entry with a
/// position (1, 2, 3... with no holes) under an epoch that changes when
/// the log is lost (Redis restarted empty), and rings the log's channel
/// with each new one. A node delivers an entry rung at the next position
/// at once; on a hole, or once back after an outage, it reads the log
/// from where it was, in order, before anything newer. Each sender
/// numbers its own messages, so an entry seen twice (read again, or
/// sent again to a primary that lacked it after a failover) is
/// delivered once. Pure: rings and answers in, entries and reads out.
class RoomLog {
 public:
  /// A read of the log to ask Redis for.
  struct Read {
    std::string epoch;  ///< the one we know; empty: none yet
    uint64_t from = 0;  ///< first position; 0: the last `count` entries
    uint64_t count = 0;
    bool operator==(const Read&) const = default;
  };
  /// One entry as Redis keeps it.
  struct Entry {
    uint64_t at = 0;
    std::string message;  ///< an envelope
  };
  /// What a ring or an answer brings.
  struct Step {
    std::vector<Envelope> fresh;  ///< to deliver, in order
    bool missed = false;          ///< entries were lost to us: tell the users
    std::string why;              ///< missed: for the log
    std::optional<Read> read;     ///< ask for this next
  };

  /// On every reconnection the log is read again from `back` entries
  /// before our place, since a new primary may lack the last ones; reads
  /// take at most `batch` entries more.
  RoomLog(uint64_t back, uint64_t batch);

  /// The link stands: the read that catches up.
  Read Connected();
  /// The link is lost; a read under way will not be answered.
  void Lost();
  /// Entries `messages` at positions `first`, `first` + 1... of log
  /// `epoch`, rung live together.
  Step Rung(std::string_view epoch, uint64_t first,
            const std::vector<std::string_view>& messages);
  /// The answer to a read: the log's epoch, its last position, where
  /// the read began, and the entries.
  Step Answer(const std::string& epoch, uint64_t head, uint64_t from,
              const std::vector<Entry>& entries);
  /// A message that came without a position (Redis could not write it
  /// in the log): fresh unless seen before.
  std::optional<Envelope> Unordered(std::string_view message);

  /// Our place: the last position handled.
  uint64_t last() const { return last_; }
  bool reading() const { return reading_; }

 private:
  /// Whether `e` is new: its sender's number above what was delivered.
  bool Fresh(const Envelope& e);
  Read Next(uint64_t from) const;

  uint64_t back_;
  uint64_t batch_;
  std::string epoch_;  // empty until the first read is answered
  uint64_t last_ = 0;
  bool connected_ = false;
  bool reading_ = false;
  uint64_t rung_ = 0;  // the highest position rung while reading
  std::map<std::string, uint64_t> delivered_;  // by token: its last seq
};

#endif  // CHAT_SERVER_CLUSTER_ROOM_LOG_H_
