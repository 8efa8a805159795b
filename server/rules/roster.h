#ifndef CHAT_SERVER_RULES_ROSTER_H_
#define CHAT_SERVER_RULES_ROSTER_H_

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "server/rules/outgoing.h"

/// The users connected to this server: their names, in order of arrival,
/// each name held by one user at most. Names are compared by NameKeys():
/// "Bob" is the name "bob", and so is "B0b". The room rules decide who may take
/// which name; this only keeps the books and addresses lines.
class Roster {
 public:
  bool Has(UserId id) const { return names_.count(id) != 0; }
  size_t size() const { return names_.size(); }
  /// Adds `id` under `name`, which must be free.
  void Add(UserId id, const std::string& name);
  /// Removes `id`; returns its name, or "" when it was not here.
  std::string Remove(UserId id);
  /// Gives `id` the free name `name`; returns the old one.
  std::string Rename(UserId id, const std::string& name);

  /// The name of `id`; empty when `id` is not here.
  const std::string& NameOf(UserId id) const;
  /// The user called `name`, or a name that is the same; 0 when there is
  /// none.
  UserId IdOf(std::string_view name) const;
  /// Every name, in order of arrival.
  std::vector<std::string> Names() const;

  /// Queues `line` for everybody here but `except` (0: nobody): one
  /// entry, one copy shared by all.
  void Broadcast(std::string line, UserId except,
                 std::vector<Outgoing>* out) const;

 private:
  void Index(UserId id, const std::string& name);
  void Unindex(UserId id, const std::string& name);

  std::map<UserId, std::string> names_;  // ordered by id: by arrival
  std::map<std::string, UserId> ids_;    // by each of NameKeys()
  // The ids of names_ again, in its order, for a broadcast to walk: a
  // vector, not a tree, since every public line walks it. An id gone
  // keeps its place, marked kGone, until the gaps are half of it.
  static constexpr UserId kGone = UserId{1} << 63;
  std::vector<UserId> order_;
  size_t gaps_ = 0;
  // The ids here as a broadcast hands them out; made again after a
  // change, at the next broadcast.
  mutable Audience audience_;
};

#endif  // CHAT_SERVER_RULES_ROSTER_H_
