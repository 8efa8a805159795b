/*
 * Turns what users here and elsewhere do into lines queued on `out`. For a local event the roster
 * is checked or changed first, then the users here are told, and `rest` is informed or asked where
 * the matter reaches beyond this server. The ...Elsewhere methods, SaidBack() and
 * PrivateFromElsewhere() carry the other direction and only address users here. An answer that
 * `rest` cannot give at once comes in later through Renamed() or SaidBack(), so a request may end
 * in a later call than the one that began it.
 */
#include "server/rules/room_rules.h"

#include <utility>

#include "server/rules/admission.h"
#include "server/rules/clean_text.h"
#include "server/rules/names.h"
#include "server/rules/replies.h"

void RoomRules::Join(UserId id, std::string_view address, RestOfRoom* rest,
                     std::vector<Outgoing>* out) {
  // A second Join of the same id has to stop here: Roster::Add() would overwrite the name but
  // leave the keys of the old one pointing at this id.
  if (roster_.Has(id)) return;
  // A user may have taken this address as a name; the newcomer gets a
  // numbered variant rather than nothing.
  std::string name = FreeNameAfter(CleanText(address), *rest);
  roster_.Add(id, name);
  // Counted after Add(), so the newcomer is included: the third user here with two elsewhere makes
  // 5.
  size_t users = roster_.size() + rest->Count();
  if (presence_.Joined(id, Admission::KeyOf(address), users)) {
    roster_.Broadcast(reply::Joined(name), 0, out);
  } else {
    out->push_back({id, reply::Joined(name)});  // it still learns its name
  }
  rest->Joined(id, name);
}

void RoomRules::Leave(UserId id, RestOfRoom* rest, std::vector<Outgoing>* out) {
  if (!roster_.Has(id)) return;
  // Counted before Remove(), so the one leaving is still included; LeftElsewhere() adds 1 to reach
  // the same kind of total.
  size_t users = roster_.size() + rest->Count();
  std::string name = roster_.Remove(id);
  if (presence_.Left(id, users)) roster_.Broadcast(reply::Left(name), 0, out);
  rest->Left(id, name);
}

void RoomRules::Handle(UserId id, const Request& request, RestOfRoom* rest,
                       std::vector<Outgoing>* out) {
  if (!roster_.Has(id)) return;
  switch (request.kind) {
    case Request::kNone:
      break;
    case Request::kPublic: {
      const std::string& name = roster_.NameOf(id);
      // True means the line returns through SaidBack(). Broadcasting it here as well would show it
      // twice to everybody but the sender.
      if (!rest->Said(id, name, request.text)) {
        roster_.Broadcast(reply::Public(name, request.text), id, out);
      }
      break;
    }
    case Request::kWho:
      out->push_back({id, reply::OnlineUsers(AllNames(*rest))});
      break;
    case Request::kRename:
      Rename(id, request.name, rest, out);
      break;
    case Request::kPrivate:
      SendPrivate(id, request, rest, out);
      break;
    case Request::kBadPrivate:
      out->push_back({id, reply::PrivateUsage()});
      break;
  }
}

void RoomRules::SendPrivate(UserId from, const Request& request,
                            RestOfRoom* rest,
                            std::vector<Outgoing>* out) const {
  const std::string& to = request.name;
  if (to.empty()) {
    out->push_back({from, reply::PrivateNeedsName()});
    return;
  }
  // 0 stands for nobody, so it can never be the id of a user. A user here is served without asking
  // `rest`, and the sender gets no confirmation, just as with kSent below.
  if (UserId id = roster_.IdOf(to)) {
    out->push_back({id, reply::Private(roster_.NameOf(from), request.text)});
    return;
  }
  switch (rest->SendPrivate(from, to, roster_.NameOf(from), request.text)) {
    case PrivateAnswer::kNoSuchUser:
      out->push_back({from, reply::NoSuchUser(to)});
      break;
    case PrivateAnswer::kOutOfTouch:
      out->push_back({from, reply::PrivateOutOfTouch(to)});
      break;
    case PrivateAnswer::kSent:
      break;
  }
}

void RoomRules::Rename(UserId id, const std::string& name, RestOfRoom* rest,
                       std::vector<Outgoing>* out) {
  const std::string& current = roster_.NameOf(id);
  if (std::string problem = NameProblem(name); !problem.empty()) {
    out->push_back({id, reply::NameRefused(problem)});
  } else if (name == current) {
    // Only the exact spelling counts as no change. Going from "Bob" to "bob" passes on: both are
    // the same name to the roster, so IdOf() finds the user itself, and the `holder != id` test
    // lets it through.
    out->push_back({id, reply::YouAreAlready(name)});
  } else if (UserId holder = roster_.IdOf(name);
             (holder && holder != id) || rest->Holds(name)) {
    out->push_back({id, reply::NameTaken(name)});
  } else {
    // An answer given at once takes the same path as one that comes later; for kLater this call
    // does nothing.
    Renamed(id, name, rest->Rename(id, current, name), out);
  }
}

void RoomRules::Renamed(UserId id, const std::string& name, RenameAnswer answer,
                        std::vector<Outgoing>* out) {
  // The user may have left while the answer was on its way. Going on would record a rename and
  // announce it for somebody no longer in the roster.
  if (!roster_.Has(id)) return;
  switch (answer) {
    case RenameAnswer::kDone:
      SetName(id, name, out);
      break;
    case RenameAnswer::kLater:
      break;
    case RenameAnswer::kTaken:
      out->push_back({id, reply::NameTaken(name)});
      break;
    case RenameAnswer::kOutOfTouch:
      out->push_back({id, reply::RenameOutOfTouch()});
      break;
    case RenameAnswer::kUnderWay:
      out->push_back({id, reply::RenameUnderWay()});
      break;
  }
}

std::string RoomRules::LoseName(UserId id, const std::string& address,
                                const RestOfRoom& rest,
                                std::vector<Outgoing>* out) {
  std::string old = roster_.NameOf(id);
  // The old name is in the books here until the rename below, but it is
  // somebody else's now: not a name to go back to.
  std::string name = FreeNameAfter(address, rest, old);
  // Queued before SetName() adds its own lines, so the user reads that the old name is lost before
  // it reads the new one.
  out->push_back({id, reply::NameLost(old)});
  SetName(id, name, out);
  return name;
}

void RoomRules::SetName(UserId id, const std::string& name,
                        std::vector<Outgoing>* out) {
  std::string old = roster_.Rename(id, name);
  // Kept until TakeRenamed() empties the list; an id renamed twice in between is in it twice.
  renamed_.push_back(id);
  out->push_back({id, reply::YouAreNow(name)});
  roster_.Broadcast(reply::Renamed(old, name), id, out);
}

std::vector<std::string> RoomRules::AllNames(const RestOfRoom& rest) const {
  std::vector<std::string> names = roster_.Names();
  for (std::string& name : rest.Names()) {
    // A name held both here and elsewhere, as names compare, is listed once, in the spelling used
    // here.
    if (!roster_.IdOf(name)) names.push_back(std::move(name));
  }
  return names;
}

std::string RoomRules::FreeNameAfter(const std::string& base,
                                     const RestOfRoom& rest,
                                     const std::string& also_taken) const {
  return FreeName(base, [&](const std::string& n) {
    // The roster and `rest` are asked about each candidate, so a numbered variant that somebody
    // already holds is passed over too.
    return n == also_taken || roster_.IdOf(n) != 0 || rest.Holds(n);
  });
}

void RoomRules::JoinedElsewhere(std::string_view name, size_t elsewhere,
                                std::vector<Outgoing>* out) {
  std::string key = Admission::KeyOf(name);
  // `elsewhere` already includes the arrival, so the sum is the total after it, as in Join().
  if (presence_.JoinedElsewhere(std::string(name), key,
                                roster_.size() + elsewhere)) {
    roster_.Broadcast(reply::Joined(name), 0, out);
  }
}

void RoomRules::LeftElsewhere(std::string_view name, size_t elsewhere,
                              std::vector<Outgoing>* out) {
  // `elsewhere` no longer includes the one who left, hence the 1: with 3 here and 4 remaining
  // elsewhere, the total before the departure was 8.
  if (presence_.LeftElsewhere(std::string(name),
                              roster_.size() + elsewhere + 1)) {
    roster_.Broadcast(reply::Left(name), 0, out);
  }
}

void RoomRules::Tick(Clock::time_point now, size_t elsewhere,
                     std::vector<Outgoing>* out) {
  std::optional<Presence::Summary> s = presence_.Tick(now);
  if (!s) return;
  // A floating-point duration keeps fractions: an interval of 1500 ms gives 1.5, not 1.
  double seconds =
      std::chrono::duration<double>(presence_.limits().interval).count();
  roster_.Broadcast(
      reply::Presence(s->joined, s->left, seconds, roster_.size() + elsewhere),
      0, out);
}

void RoomRules::RenamedElsewhere(std::string_view old, std::string_view name,
                                 std::vector<Outgoing>* out) {
  // Users elsewhere have no id here and are reported to presence_ by name, so it has to hear of
  // the change. SetName() needs no such call, since users here are reported by id.
  presence_.RenamedElsewhere(std::string(old), std::string(name));
  roster_.Broadcast(reply::Renamed(old, name), 0, out);
}

void RoomRules::SaidElsewhere(std::string_view from, std::string_view text,
                              std::vector<Outgoing>* out) const {
  roster_.Broadcast(reply::Public(from, text), 0, out);
}

void RoomRules::SaidBack(UserId sender, std::string_view from,
                         std::string_view text,
                         std::vector<Outgoing>* out) const {
  roster_.Broadcast(reply::Public(from, text), sender, out);
}

void RoomRules::Missed(std::vector<Outgoing>* out) const {
  roster_.Broadcast(reply::LinesMissed(), 0, out);
}

void RoomRules::PrivateFromElsewhere(std::string_view to, std::string_view from,
                                     std::string_view text,
                                     std::vector<Outgoing>* out) const {
  // `to` may have left or changed its name since the line was sent; it is then dropped without a
  // word to the sender.
  if (UserId id = roster_.IdOf(to)) {
    out->push_back({id, reply::Private(from, text)});
  }
}
