#ifndef CHAT_BENCH_LOAD_PUBSUB_BASELINE_H_
#define CHAT_BENCH_LOAD_PUBSUB_BASELINE_H_

#include <cstdint>
#include <string>

#include "base/status.h"

/// What plain publish and subscribe costs Redis: the yardstick for the
/// room's log, since the servers no longer share a room that way.
struct PubSubCost {
  int64_t lines = 0;
  double redis_cpu_s = 0;  ///< Redis's CPU time while it carried them
  double seconds = 0;      ///< from the first publish to the last delivery
};

/// Starts a redis-server of its own in `dir`, subscribes `subscribers`
/// connections to one channel, and publishes `lines` copies of `payload`
/// to it, pipelined as a node's loop would write them, until every
/// subscriber has read every one; reads Redis's CPU time around that.
Status MeasurePubSub(const std::string& dir, int64_t lines,
                     const std::string& payload, int subscribers,
                     PubSubCost* out);

#endif  // CHAT_BENCH_LOAD_PUBSUB_BASELINE_H_
