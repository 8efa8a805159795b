#ifndef CHAT_SERVER_CLUSTER_CLUSTER_REST_H_
#define CHAT_SERVER_CLUSTER_CLUSTER_REST_H_

#include <string>
#include <vector>

#include "server/cluster/cluster_actions.h"
#include "server/cluster/cluster_commands.h"
#include "server/cluster/local_names.h"
#include "server/cluster/peer_table.h"
#include "server/rules/rest_of_room.h"

/// The rest of a shared room as one node reaches it, for the room's
/// rules: the other nodes' users as this node knows them, and, while the
/// link is `up`, Redis, which grants renames and carries lines to the
/// other nodes. Made for one call of the rules: what it sends goes on
/// `out`.
class ClusterRest final : public RestOfRoom {
 public:
  ClusterRest(const PeerTable& peers, bool up, LocalNames* names,
              ClusterCommands* commands, ClusterActions* out);

  bool Holds(const std::string& name) const override;
  std::vector<std::string> Names() const override;
  size_t Count() const override { return peers_.NameCount(); }
  void Joined(UserId id, const std::string& name) override;
  void Left(UserId id, const std::string& name) override;
  void Said(const std::string& from, const std::string& text) override;
  PrivateAnswer SendPrivate(const std::string& to, const std::string& from,
                            const std::string& text) override;
  RenameAnswer Rename(UserId id, const std::string& old,
                      const std::string& name) override;

 private:
  const PeerTable& peers_;
  const bool up_;
  LocalNames* names_;
  ClusterCommands* commands_;
  ClusterActions* out_;
};

#endif  // CHAT_SERVER_CLUSTER_CLUSTER_REST_H_
