#ifndef CHAT_SERVER_CLUSTER_CLUSTER_TIMING_H_
#define CHAT_SERVER_CLUSTER_CLUSTER_TIMING_H_

#include <chrono>

/// How often the servers of a shared room speak and how long each waits
/// for the others and for Redis.
struct ClusterTiming {
  using ms = std::chrono::milliseconds;
  /// Each node publishes a heartbeat this often.
  ms heartbeat{500};
  /// A peer silent this long, while our own heartbeat comes back, is
  /// gone; ours not back within this long means Redis is unreachable.
  ms silence{2500};
  /// A name's time to live in Redis, refreshed every third of it.
  ms name_ttl{10000};
  /// Reconnects back off from the shortest to the longest wait.
  ms backoff_min{100};
  ms backoff_max{5000};
  /// How long a line of a user here may wait for Redis to come back
  /// before it is given up: heard here only, its sender told.
  ms line_wait{10000};
};

#endif  // CHAT_SERVER_CLUSTER_CLUSTER_TIMING_H_
