#include "server/rules/chat_room.h"

#include "server/rules/clean_text.h"
#include "server/rules/names.h"
#include "server/rules/replies.h"

void ChatRoom::Join(UserId id, std::string_view address,
                    std::vector<Outgoing>* out) {
  if (roster_.Has(id)) return;
  // A user may have taken this address as a name; the newcomer gets a
  // numbered variant rather than nothing.
  std::string name = FreeName(CleanText(address), [this](const std::string& n) {
    return roster_.IdOf(n) != 0;
  });
  roster_.Add(id, name);
  roster_.Broadcast(reply::Joined(name), 0, out);
}

void ChatRoom::Leave(UserId id, std::vector<Outgoing>* out) {
  if (!roster_.Has(id)) return;
  roster_.Broadcast(reply::Left(roster_.Remove(id)), 0, out);
}

void ChatRoom::Handle(UserId id, const Request& request,
                      std::vector<Outgoing>* out) {
  if (!roster_.Has(id)) return;
  switch (request.kind) {
    case Request::kNone:
      break;
    case Request::kPublic:
      roster_.Broadcast(reply::Public(roster_.NameOf(id), request.text), id,
                        out);
      break;
    case Request::kWho:
      out->push_back({id, reply::OnlineUsers(roster_.Names())});
      break;
    case Request::kRename:
      Rename(id, request.name, out);
      break;
    case Request::kPrivate:
      SendPrivate(id, request, out);
      break;
    case Request::kBadPrivate:
      out->push_back({id, reply::PrivateUsage()});
      break;
  }
}

void ChatRoom::SendPrivate(UserId from, const Request& request,
                           std::vector<Outgoing>* out) const {
  if (request.name.empty()) {
    out->push_back({from, reply::PrivateNeedsName()});
  } else if (UserId to = roster_.IdOf(request.name)) {
    out->push_back({to, reply::Private(roster_.NameOf(from), request.text)});
  } else {
    out->push_back({from, reply::NoSuchUser(request.name)});
  }
}

void ChatRoom::Rename(UserId id, const std::string& name,
                      std::vector<Outgoing>* out) {
  if (std::string problem = NameProblem(name); !problem.empty()) {
    out->push_back({id, reply::NameRefused(problem)});
  } else if (name == roster_.NameOf(id)) {
    out->push_back({id, reply::YouAreAlready(name)});
  } else if (UserId holder = roster_.IdOf(name); holder && holder != id) {
    out->push_back({id, reply::NameTaken(name)});
  } else {
    std::string old = roster_.Rename(id, name);
    out->push_back({id, reply::YouAreNow(name)});
    roster_.Broadcast(reply::Renamed(old, name), id, out);
  }
}
