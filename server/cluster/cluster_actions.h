#ifndef CHAT_SERVER_CLUSTER_CLUSTER_ACTIONS_H_
#define CHAT_SERVER_CLUSTER_CLUSTER_ACTIONS_H_

#include <cstdint>
#include <string>
#include <vector>

#include "server/rules/outgoing.h"

/// What the cluster rules ask the Redis glue and the server loop to do.
struct ClusterActions {
  /// One Redis command, as its words; its answer comes back with the
  /// same id (or not at all when the connection is lost). Id 0: no
  /// answer wanted.
  struct Command {
    uint64_t id = 0;
    std::vector<std::string> words;
  };
  std::vector<Outgoing> lines;  ///< to local users, in order
  std::vector<Command> commands;
  bool connect = false;          ///< open the connections and subscribe
  bool drop = false;             ///< close the connections, then report Down()
  std::vector<std::string> log;  ///< lines for the server's log
  /// Seconds each line from another node took, by the wall clocks.
  std::vector<double> line_times;
};

#endif  // CHAT_SERVER_CLUSTER_CLUSTER_ACTIONS_H_
