/*
 * Turns joins, leaves and request lines into text addressed to user ids, appended to the caller's
 * vector in the order it should be delivered. Handle cleans a line, picks the request by its
 * prefix and passes the rest to List, SendPrivate, Rename or SendPublic. The maps names_ (id to
 * name) and ids_ (name to id) must mirror each other, so Join, Leave and SetName change both.
 * Helpers that use names_.at would throw for an unknown id, which is why Handle checks membership
 * first.
 */
#include "server/chat_room.h"

#include "server/clean_text.h"
#include "server/line_splitter.h"

namespace {

constexpr std::string_view kWho = "who";
constexpr std::string_view kPrivatePrefix = "to|";
constexpr std::string_view kRenamePrefix = "rename|";
// Blanks a user could type inside a name: space, tab, no-break space and
// the ideographic space of Chinese input methods.
constexpr std::string_view kBlanks[] = {" ", "\t", "\u00a0", "\u3000"};

std::string Line(std::string_view text) {
  std::string line(text);
  line.push_back('\n');
  return line;
}

}  // namespace

void ChatRoom::Join(UserId id, std::string_view name,
                    std::vector<Outgoing>* out) {
  // A second Join would leave the user's first name behind in ids_, taken by nobody reachable, so
  // a known id is ignored.
  if (names_.count(id)) return;
  std::string base = CleanText(name);
  std::string unique = base;
  // A user may have taken this address as a name; the newcomer gets a
  // numbered variant rather than nothing.
  for (int n = 2; unique.empty() || ids_.count(unique); ++n) {
    // With "bob" and "bob#2" taken, n reaches 3 and gives "bob#3". A name that cleaning leaves
    // empty becomes "#2".
    unique = base + "#" + std::to_string(n);
  }
  names_[id] = unique;
  ids_[unique] = id;
  Broadcast(0, unique + " joined", out);
}

// The user is removed before the broadcast and so gets no line about it. A repeated call finds no
// entry and says nothing, so a caller may report the same departure twice.
void ChatRoom::Leave(UserId id, std::vector<Outgoing>* out) {
  auto it = names_.find(id);
  if (it == names_.end()) return;
  std::string name = std::move(it->second);
  names_.erase(it);
  ids_.erase(name);
  Broadcast(0, name + " left", out);
}

void ChatRoom::Handle(UserId id, std::string_view line,
                      std::vector<Outgoing>* out) {
  if (line.empty() || !names_.count(id)) return;
  std::string clean = CleanText(line);
  // A view into clean, as are the parts cut from it below; they end with this call, so whatever is
  // kept must be copied, as Rename does.
  std::string_view request = clean;
  if (request == kWho) {
    List(id, out);
  } else if (request.starts_with(kPrivatePrefix)) {
    SendPrivate(id, request.substr(kPrivatePrefix.size()), out);
  } else if (request.starts_with(kRenamePrefix)) {
    Rename(id, request.substr(kRenamePrefix.size()), out);
  } else {
    SendPublic(id, request, out);
  }
}

void ChatRoom::RejectLongLine(UserId id, std::vector<Outgoing>* out) const {
  if (!names_.count(id)) return;
  out->push_back({id, "line too long (over " +
                          std::to_string(LineSplitter::kMaxLine) +
                          " bytes); dropped\n"});
}

std::string ChatRoom::NameOf(UserId id) const {
  auto it = names_.find(id);
  return it == names_.end() ? std::string() : it->second;
}

std::string ChatRoom::NameProblem(std::string_view name) {
  if (name.empty()) return "name must not be empty";
  bool blank = false;
  // The last two blanks take several bytes in UTF-8, so each is searched for as a whole string.
  // Matching single bytes would also refuse other characters that share them.
  for (std::string_view b : kBlanks) blank |= name.find(b) != name.npos;
  if (blank || name.find('|') != name.npos) {
    return "name must not contain \"|\" or blanks: " + std::string(name);
  }
  return "";
}

// The list goes out as one Outgoing of many lines, which keeps the names together. The asker is
// listed too.
void ChatRoom::List(UserId asker, std::vector<Outgoing>* out) const {
  std::string text = "online users:\n";
  for (const auto& [id, name] : names_) text += Line(name);
  out->push_back({asker, std::move(text)});
}

// Only the first "|" of request separates: "bob|a|b" sends "a|b" to bob. Errors go to the sender
// alone, and a delivered message is not echoed back.
void ChatRoom::SendPrivate(UserId from, std::string_view request,
                           std::vector<Outgoing>* out) const {
  size_t bar = request.find('|');
  if (bar == std::string_view::npos) {
    out->push_back({from, "usage: to|NAME|MESSAGE\n"});
    return;
  }
  std::string_view name = request.substr(0, bar);
  std::string_view message = request.substr(bar + 1);
  if (name.empty()) {
    out->push_back({from, "private message needs a user name\n"});
    return;
  }
  auto it = ids_.find(name);
  if (it == ids_.end()) {
    out->push_back({from, "no such user: " + Line(name)});
    return;
  }
  out->push_back(
      {it->second, names_.at(from) + " (private): " + Line(message)});
}

void ChatRoom::Rename(UserId id, std::string_view name,
                      std::vector<Outgoing>* out) {
  std::string& current = names_.at(id);
  if (std::string problem = NameProblem(name); !problem.empty()) {
    out->push_back({id, Line(problem)});
  } else if (name == current) {
    // Tested before the taken check, because the user's own name is in ids_ as well and would be
    // reported as taken.
    out->push_back({id, "you are already " + Line(name)});
  } else if (ids_.count(name)) {
    out->push_back({id, "name " + std::string(name) + " is taken\n"});
  } else {
    SetName(id, std::string(name), out);
  }
}

UserId ChatRoom::IdOf(std::string_view name) const {
  auto it = ids_.find(name);
  return it == ids_.end() ? 0 : it->second;
}

std::vector<std::string> ChatRoom::Names() const {
  std::vector<std::string> names;
  for (const auto& [id, name] : names_) names.push_back(name);
  return names;
}

void ChatRoom::Announce(const std::string& text,
                        std::vector<Outgoing>* out) const {
  Broadcast(0, text, out);
}

// Does not check that name is free: if another user held it, the ids_ entry would be overwritten
// and that user could no longer be found by name.
void ChatRoom::SetName(UserId id, const std::string& name,
                       std::vector<Outgoing>* out) {
  auto it = names_.find(id);
  if (it == names_.end()) return;
  std::string old = std::move(it->second);
  ids_.erase(old);
  it->second = name;
  ids_[name] = id;
  out->push_back({id, "you are now " + Line(name)});
  Broadcast(id, old + " is now " + name, out);
}

void ChatRoom::SendPublic(UserId from, std::string_view message,
                          std::vector<Outgoing>* out) const {
  Broadcast(from, names_.at(from) + ": " + std::string(message), out);
}

void ChatRoom::Broadcast(UserId except, const std::string& text,
                         std::vector<Outgoing>* out) const {
  std::string line = Line(text);
  for (const auto& [id, name] : names_) {
    if (id != except) out->push_back({id, line});
  }
}
