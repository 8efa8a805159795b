#ifndef CHAT_SERVER_CLUSTER_CLUSTER_REST_H_
#define CHAT_SERVER_CLUSTER_CLUSTER_REST_H_

#include <chrono>
#include <string>
#include <vector>

#include "server/cluster/cluster_actions.h"
#include "server/cluster/cluster_commands.h"
#include "server/cluster/local_names.h"
#include "server/cluster/outbox.h"
#include "server/cluster/peer_table.h"
#include "server/rules/rest_of_room.h"

/// The rest of a shared room as one node reaches it, for the room's
/// rules: the other nodes' users as this node knows them, and Redis,
/// which grants renames while the link is `up`, and keeps the room's log
/// that carries lines to every node, this one's too. The users' lines
/// go through the `outbox`, where they wait while Redis is out of
/// reach. Made for one call of the rules at `now`: what it sends goes on
/// `out`.
class ClusterRest final : public RestOfRoom {
 public:
  ClusterRest(const PeerTable& peers, bool up, LocalNames* names,
              ClusterCommands* commands, Outbox* outbox,
              std::chrono::steady_clock::time_point now, ClusterActions* out);

  bool Holds(const std::string& name) const override;
  std::vector<std::string> Names() const override;
  size_t Count() const override { return peers_.NameCount(); }
  void Joined(UserId id, const std::string& name) override;
  void Left(UserId id, const std::string& name) override;
  bool Said(UserId id, const std::string& from,
            const std::string& text) override;
  PrivateAnswer SendPrivate(UserId id, const std::string& to,
                            const std::string& from,
                            const std::string& text) override;
  RenameAnswer Rename(UserId id, const std::string& old,
                      const std::string& name) override;

 private:
  /// Sends `line` to the log, or keeps it to send once the link is up
  /// again; false when the outbox is full.
  bool Send(const Outbox::Line& line);

  const PeerTable& peers_;
  const bool up_;
  LocalNames* names_;
  ClusterCommands* commands_;
  Outbox* outbox_;
  const std::chrono::steady_clock::time_point now_;
  ClusterActions* out_;
};

#endif  // CHAT_SERVER_CLUSTER_CLUSTER_REST_H_
