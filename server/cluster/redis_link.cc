/*
 * Runs two hiredis connections on an epoll loop and turns what happens on them into a queue of
 * events. Connect() opens both, authenticates if there is a password, subscribes and may ask for
 * the role; the answers come back through static callbacks, which find the link again by a pointer
 * given to hiredis. hiredis asks for readiness through the hooks, which keep a mask in each Watch,
 * and HandleEvent() passes the readiness on. The callbacks append to events_ for TakeEvents() to
 * collect, and Drop() silences them while it frees the connections.
 */
#include "server/cluster/redis_link.h"

#include <hiredis/async.h>
#include <hiredis/hiredis.h>
#include <sys/epoll.h>

#include <utility>

#include "server/cluster/sentinel_plan.h"
#include "server/loop/poller.h"

// Copies everything out, as hiredis frees its reply once the callback returns. Strings are taken
// by length, so they may hold zero bytes. Arrays are converted element by element, nested ones
// too; a type not named here becomes kNil.
RedisReply ConvertReply(const redisReply* reply) {
  RedisReply r;
  switch (reply->type) {
    case REDIS_REPLY_STRING:
    case REDIS_REPLY_STATUS:
      r.type = RedisReply::kString;
      r.text.assign(reply->str, reply->len);
      break;
    case REDIS_REPLY_ERROR:
      r.type = RedisReply::kError;
      r.text.assign(reply->str, reply->len);
      break;
    case REDIS_REPLY_INTEGER:
      r.type = RedisReply::kInteger;
      r.integer = reply->integer;
      break;
    case REDIS_REPLY_ARRAY:
      r.type = RedisReply::kArray;
      for (size_t i = 0; i < reply->elements; ++i) {
        r.elements.push_back(ConvertReply(reply->element[i]));
      }
      break;
    default:
      r.type = RedisReply::kNil;
      break;
  }
  return r;
}

RedisLink::RedisLink(Poller* poller, std::string ip, int port,
                     std::vector<std::string> channels, Credentials credentials,
                     bool primary_only)
    : poller_(poller),
      ip_(std::move(ip)),
      port_(port),
      channels_(std::move(channels)),
      credentials_(std::move(credentials)),
      primary_only_(primary_only) {
  // The watch points at the member that holds the connection, not at the connection itself, so it
  // stays right across reconnects and shows null once the connection is gone.
  command_watch_.link = this;
  command_watch_.context = &command_;
  subscriber_watch_.link = this;
  subscriber_watch_.context = &subscriber_;
}

RedisLink::~RedisLink() { Drop(); }

void RedisLink::Connect() {
  // A second Connect() starts afresh: the old connections go first, and then what they had reached
  // is reset.
  Drop();
  subscribed_ = 0;
  primary_ = false;
  command_ = Open(&command_watch_);
  if (command_ != nullptr) subscriber_ = Open(&subscriber_watch_);
  if (command_ == nullptr || subscriber_ == nullptr) return;
  if (credentials_.password.empty()) {
    Subscribe();
  } else {
    // Commands wait behind the command connection's AUTH; the subscriber
    // subscribes once its own is accepted (OnAuth).
    Authenticate(command_);
    Authenticate(subscriber_);
  }
  // After AUTH, before any command of the node's.
  if (primary_only_) AskRole();
}

void RedisLink::AskRole() {
  const char* argv[] = {"ROLE"};
  size_t lengths[] = {4};
  redisAsyncCommandArgv(command_, OnRole, this, 1, argv, lengths);
}

// Called after each confirmed channel and after a good role answer, which come on different
// connections in either order; whichever completes the set queues kUp. With two channels and
// primary_only_, neither the second confirmation nor the role is enough alone.
void RedisLink::MaybeUp() {
  if (subscribed_ == channels_.size() && (primary_ || !primary_only_)) {
    events_.push_back(Event{Event::kUp, "", "", 0, {}});
  }
}

void RedisLink::Authenticate(redisAsyncContext* context) {
  std::vector<const char*> argv = {"AUTH"};
  std::vector<size_t> lengths = {4};
  // AUTH takes the password alone for the default user, or the user and then the password.
  if (!credentials_.user.empty()) {
    argv.push_back(credentials_.user.data());
    lengths.push_back(credentials_.user.size());
  }
  argv.push_back(credentials_.password.data());
  lengths.push_back(credentials_.password.size());
  redisAsyncCommandArgv(context, OnAuth, this, static_cast<int>(argv.size()),
                        argv.data(), lengths.data());
}

// One command names all the channels; Redis confirms each by itself, and later messages reach the
// same callback.
void RedisLink::Subscribe() {
  if (subscriber_ == nullptr) return;
  std::vector<const char*> argv = {"SUBSCRIBE"};
  std::vector<size_t> lengths = {9};
  for (const std::string& c : channels_) {
    argv.push_back(c.data());
    lengths.push_back(c.size());
  }
  redisAsyncCommandArgv(subscriber_, OnSubscription, this,
                        static_cast<int>(argv.size()), argv.data(),
                        lengths.data());
}

redisAsyncContext* RedisLink::Open(Watch* watch) {
  redisAsyncContext* c = redisAsyncConnect(ip_.c_str(), port_);
  if (c == nullptr) {
    Lost("connect to " + ip_ + ":" + std::to_string(port_) + ": out of memory");
    return nullptr;
  }
  if (c->err) {
    // Reported before the free, since errstr lives in the context.
    Lost("connect to " + ip_ + ":" + std::to_string(port_) + ": " + c->errstr);
    redisAsyncFree(c);
    return nullptr;
  }
  c->data = this;
  watch->fd = c->c.fd;
  watch->events = 0;
  watch->channel.Close();
  c->ev.data = watch;
  c->ev.addRead = AddRead;
  c->ev.delRead = DelRead;
  c->ev.addWrite = AddWrite;
  c->ev.delWrite = DelWrite;
  c->ev.cleanup = Cleanup;
  // Setting the connect callback asks for the first write event, which
  // tells that the connection stands: the hooks must be in place.
  redisAsyncSetConnectCallback(c, OnConnect);
  redisAsyncSetDisconnectCallback(c, OnDisconnect);
  return c;
}

void RedisLink::Drop() {
  // Stays set over both frees, so neither the unanswered commands nor the closing adds an event;
  // events queued earlier remain for TakeEvents().
  quiet_ = true;
  // Freeing calls every waiting callback with no reply, and the
  // disconnect callback, which clear the pointers; keep copies.
  if (redisAsyncContext* c = std::exchange(command_, nullptr)) {
    redisAsyncFree(c);
  }
  if (redisAsyncContext* c = std::exchange(subscriber_, nullptr)) {
    redisAsyncFree(c);
  }
  quiet_ = false;
}

void RedisLink::Command(uint64_t id, const std::vector<std::string>& words) {
  // With no connection the command is dropped without an event, and one still waiting when the
  // connection ends gets no kReply either, so a caller must not wait for an answer past a loss.
  if (command_ == nullptr) return;
  std::vector<const char*> argv;
  std::vector<size_t> lengths;
  for (const std::string& w : words) {
    argv.push_back(w.data());
    lengths.push_back(w.size());
  }
  // The id travels as the callback's data: nothing to free if the
  // answer never comes.
  redisAsyncCommandArgv(
      command_, OnReply, reinterpret_cast<void*>(static_cast<uintptr_t>(id)),
      static_cast<int>(argv.size()), argv.data(), lengths.data());
}

void RedisLink::HandleEvent(Watch* watch, uint32_t events) {
  redisAsyncContext** context = watch->context;
  // Errors and hang-ups go to the read side too, where hiredis finds out what failed and ends the
  // connection.
  if (*context != nullptr && (events & (EPOLLIN | EPOLLHUP | EPOLLERR))) {
    redisAsyncHandleRead(*context);
  }
  // Reading may have ended the connection and freed the context.
  if (*context != nullptr && (events & EPOLLOUT)) {
    redisAsyncHandleWrite(*context);
  }
}

std::vector<RedisLink::Event> RedisLink::TakeEvents() {
  std::vector<Event> events;
  events.swap(events_);
  return events;
}

// The first hook call after Open() registers the descriptor; later ones only change its mask.
void RedisLink::Update(Watch* watch) {
  Status s =
      watch->channel.registered()
          ? watch->channel.Watch(watch->events)
          : poller_->Add(
                watch->fd, watch->events,
                [this, watch](uint32_t events) { HandleEvent(watch, events); },
                &watch->channel);
  if (!s.ok()) Lost(s.message());
}

// Only queues the news and closes nothing. One outage can queue kLost twice, once for each
// connection.
void RedisLink::Lost(std::string why, bool refused) {
  if (quiet_) return;
  Event e;
  e.kind = Event::kLost;
  e.text = std::move(why);
  e.refused = refused;
  events_.push_back(std::move(e));
}

void RedisLink::AddRead(void* data) {
  Watch* w = static_cast<Watch*>(data);
  w->events |= EPOLLIN;
  w->link->Update(w);
}

void RedisLink::DelRead(void* data) {
  Watch* w = static_cast<Watch*>(data);
  w->events &= ~static_cast<uint32_t>(EPOLLIN);
  w->link->Update(w);
}

void RedisLink::AddWrite(void* data) {
  Watch* w = static_cast<Watch*>(data);
  w->events |= EPOLLOUT;
  w->link->Update(w);
}

void RedisLink::DelWrite(void* data) {
  Watch* w = static_cast<Watch*>(data);
  w->events &= ~static_cast<uint32_t>(EPOLLOUT);
  w->link->Update(w);
}

// Runs as hiredis tears a connection down. Nulling the link's pointer lets HandleEvent() see,
// between reading and writing, that the context is gone.
void RedisLink::Cleanup(void* data) {
  Watch* w = static_cast<Watch*>(data);
  // hiredis closes the socket right after this.
  w->channel.Close();
  w->events = 0;
  *w->context = nullptr;
}

void RedisLink::OnConnect(const redisAsyncContext* context, int status) {
  // Success is not reported: the link counts as up only after subscribing.
  if (status == REDIS_OK) return;
  // hiredis frees the context after this callback.
  RedisLink* link = static_cast<RedisLink*>(context->data);
  if (link->command_ == context) link->command_ = nullptr;
  if (link->subscriber_ == context) link->subscriber_ = nullptr;
  link->Lost("connect to " + link->ip_ + ":" + std::to_string(link->port_) +
             ": " + context->errstr);
}

// For connections that had been established; a failed attempt ends in OnConnect().
void RedisLink::OnDisconnect(const redisAsyncContext* context, int status) {
  RedisLink* link = static_cast<RedisLink*>(context->data);
  if (link->command_ == context) link->command_ = nullptr;
  if (link->subscriber_ == context) link->subscriber_ = nullptr;
  link->Lost(status == REDIS_OK
                 ? std::string("connection closed")
                 : "connection lost: " + std::string(context->errstr));
}

void RedisLink::OnReply(redisAsyncContext* context, void* reply, void* data) {
  // The link comes from the context, because the callback's data holds the command's id.
  RedisLink* link = static_cast<RedisLink*>(context->data);
  // hiredis passes a null reply when the connection ends before the answer.
  if (reply == nullptr || link->quiet_) return;
  Event e;
  e.kind = Event::kReply;
  e.id = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(data));
  const redisReply* r = static_cast<const redisReply*>(reply);
  // Unawaited commands report their errors only: they are logged.
  if (e.id == 0 && r->type != REDIS_REPLY_ERROR) return;
  e.reply = ConvertReply(r);
  link->events_.push_back(std::move(e));
}

void RedisLink::OnAuth(redisAsyncContext* context, void* reply, void* data) {
  RedisLink* link = static_cast<RedisLink*>(data);
  const redisReply* r = static_cast<const redisReply*>(reply);
  if (r == nullptr || link->quiet_) return;
  if (r->type == REDIS_REPLY_ERROR) {
    link->Lost("authentication as " +
                   (link->credentials_.user.empty() ? std::string("default")
                                                    : link->credentials_.user) +
                   " refused: " + std::string(r->str, r->len),
               true);
  } else if (context == link->subscriber_) {
    // The command connection needs no such step: its commands are already queued behind AUTH.
    link->Subscribe();
  }
}

void RedisLink::OnRole(redisAsyncContext* context, void* reply, void* data) {
  (void)context;
  RedisLink* link = static_cast<RedisLink*>(data);
  const redisReply* r = static_cast<const redisReply*>(reply);
  if (r == nullptr || link->quiet_) return;
  RedisReply role = ConvertReply(r);
  if (SentinelPlan::IsPrimary(role)) {
    link->primary_ = true;
    link->MaybeUp();
    return;
  }
  // A replica answers with an array whose first element is its role, such as "slave"; an error
  // reply has its text at the top.
  std::string said = role.type == RedisReply::kArray && !role.elements.empty()
                         ? role.elements[0].text
                         : role.text;
  link->Lost(RedisAddress{link->ip_, link->port_}.ToString() +
             " is not the primary (ROLE: " + said + ")");
}

void RedisLink::OnSubscription(redisAsyncContext* context, void* reply,
                               void* data) {
  (void)context;
  RedisLink* link = static_cast<RedisLink*>(data);
  const redisReply* r = static_cast<const redisReply*>(reply);
  if (r == nullptr || link->quiet_ || r->type != REDIS_REPLY_ARRAY ||
      r->elements < 3 || r->element[0]->type != REDIS_REPLY_STRING) {
    return;
  }
  std::string kind(r->element[0]->str, r->element[0]->len);
  if (kind == "subscribe") {
    // Each channel is confirmed in an array of its own: with two channels this goes from 0 to 1,
    // then 2, and only then can MaybeUp() report.
    ++link->subscribed_;
    link->MaybeUp();
  } else if (kind == "message" && r->element[1]->type == REDIS_REPLY_STRING &&
             r->element[2]->type == REDIS_REPLY_STRING) {
    Event e;
    e.kind = Event::kMessage;
    e.channel.assign(r->element[1]->str, r->element[1]->len);
    e.text.assign(r->element[2]->str, r->element[2]->len);
    link->events_.push_back(std::move(e));
  }
}
