#ifndef CHAT_SERVER_CLUSTER_PEER_TABLE_H_
#define CHAT_SERVER_CLUSTER_PEER_TABLE_H_

#include <chrono>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "server/cluster/envelope.h"

/// A change to the users of other servers, to be announced here.
struct PeerChange {
  enum Kind { kJoined, kLeft, kRenamed } kind;
  std::string name;
  std::string new_name;  ///< kRenamed
  bool operator==(const PeerChange&) const = default;
};

/// The other servers of a shared room that we have heard from, and the
/// names of their users as we know them. Keeps the books only: the
/// cluster rules decide what each change means and announce it.
class PeerTable {
 public:
  using Clock = std::chrono::steady_clock;

  struct Peer {
    std::string node;      ///< its token without the incarnation
    uint64_t version = 0;  ///< of its user list, as we know it
    bool loading = false;  ///< its whole list has been asked for
    std::set<std::string> names;
    Clock::time_point last_seen{};
  };

  /// The peer with `token` ("NODE/INCARNATION"), or null.
  Peer* Find(const std::string& token);
  /// The peer with `token`, added if new, heard from at `now`.
  Peer& See(Clock::time_point now, const std::string& token);
  /// Other incarnations of the node that `token` belongs to: that node
  /// was restarted, so their users are gone.
  std::vector<std::string> Restarted(const std::string& token) const;
  /// The peers silent since before `since`.
  std::vector<std::string> SilentSince(Clock::time_point since) const;
  /// Every peer counts as heard at `at`, which may be ahead of now: after
  /// our own outage nobody could be heard, and the others may still be on
  /// their way back.
  void HeardAllAt(Clock::time_point at);
  /// Forgets a peer; returns its users' names.
  std::set<std::string> Forget(const std::string& token);

  /// A change to a known peer's list (Envelope::kJoin, kLeft, kRename,
  /// kSkipped),
  /// numbered `version`: applied when it is the next one, ignored when
  /// it is old. False when one was missed: the list must be reloaded.
  bool Apply(const Envelope& e, std::vector<PeerChange>* changes);
  /// A peer's whole list, as loaded: only the difference is a change.
  void Replace(const std::string& token, const std::set<std::string>& names,
               uint64_t version, std::vector<PeerChange>* changes);

  /// The token of the peer whose user is called `name`, or a name that is
  /// the same (NameKeys()), or null.
  const std::string* Owner(const std::string& name) const;
  /// How many peers are known.
  size_t size() const { return peers_.size(); }
  /// How many users the peers have.
  size_t NameCount() const { return owners_.size(); }
  /// Every peer's users, in name order.
  std::vector<std::string> Names() const;

 private:
  bool AddName(const std::string& token, const std::string& name);
  bool RemoveName(const std::string& token, const std::string& name);
  /// Drops `name` from the books if `token` holds it.
  void Unindex(const std::string& token, const std::string& name);

  struct Holder {
    std::string token;
    std::string name;  // as its user chose it
  };
  std::map<std::string, Peer> peers_;     // by token
  std::map<std::string, Holder> owners_;  // by NameKey()
  // The other keys of each name (NameKeys()), to its NameKey().
  std::map<std::string, std::string> also_;
};

#endif  // CHAT_SERVER_CLUSTER_PEER_TABLE_H_
