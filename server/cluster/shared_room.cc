#include "server/cluster/shared_room.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <charconv>
#include <random>

#include "base/host_port.h"
#include "server/loop/log.h"

namespace {

// "IP:port" or "[IPv6]:port", the address numeric.
bool ParseNumericAddress(const std::string& text, std::string* ip, int* port) {
  std::string host, digits;
  if (!SplitHostPort(text, &host, &digits).ok()) return false;
  in6_addr buffer;
  if (::inet_pton(AF_INET, host.c_str(), &buffer) != 1 &&
      ::inet_pton(AF_INET6, host.c_str(), &buffer) != 1) {
    return false;
  }
  int n = 0;
  const char* end = digits.data() + digits.size();
  auto [at, error] = std::from_chars(digits.data(), end, n);
  if (error != std::errc() || at != end || n < 1 || n > 65535) return false;
  *ip = host;
  *port = n;
  return true;
}

}  // namespace

Status SharedRoom::CheckAddress(const std::string& redis) {
  std::string ip;
  int port = 0;
  if (ParseNumericAddress(redis, &ip, &port)) return Status();
  return Status::Error("redis address " + redis +
                       ": need a numeric IP address and a port, such as "
                       "127.0.0.1:6379");
}

SharedRoom::SharedRoom(Options options) : options_(std::move(options)) {}

Status SharedRoom::Open(int epoll_fd, const std::string& address) {
  std::string ip;
  int port = 0;
  if (!ParseNumericAddress(options_.redis, &ip, &port)) {
    return CheckAddress(options_.redis);
  }
  std::random_device device;
  auto random =
      std::make_shared<std::mt19937_64>((uint64_t{device()} << 32) ^ device());
  ClusterNode::Options o;
  o.room = options_.room;
  o.node = address;
  o.incarnation = (*random)();
  o.timing = options_.timing;
  o.history = options_.history;
  o.random = [random](uint64_t n) { return n == 0 ? 0 : (*random)() % n; };
  node_ = std::make_unique<ClusterNode>(std::move(o));
  redis_ = std::make_unique<RedisLink>(epoll_fd, kFirstOwnTag, ip, port,
                                       node_->Channels(), options_.credentials);
  const RedisLink::Credentials& c = options_.credentials;
  std::string as = c.password.empty() ? ""
                   : c.user.empty()   ? " (with a password)"
                                      : " (as user " + c.user + ")";
  Log("cluster: room " + options_.room + " on redis " + options_.redis + as +
      " as " + node_->token());
  ClusterActions actions;
  node_->Start(Clock::now(), &actions);
  std::vector<Outgoing> none;  // nobody is here yet
  CarryOut(&actions, &none);
  PumpRedis(&none);
  return Status();
}

void SharedRoom::Join(UserId id, std::string_view address,
                      std::vector<Outgoing>* out) {
  ClusterActions actions;
  node_->Join(Clock::now(), id, address, &actions);
  CarryOut(&actions, out);
}

void SharedRoom::Leave(UserId id, std::vector<Outgoing>* out) {
  ClusterActions actions;
  node_->Leave(Clock::now(), id, &actions);
  CarryOut(&actions, out);
}

void SharedRoom::Handle(UserId id, const Request& request,
                        std::vector<Outgoing>* out) {
  ClusterActions actions;
  node_->Handle(Clock::now(), id, request, &actions);
  CarryOut(&actions, out);
}

void SharedRoom::OnEvent(uint64_t tag, uint32_t events) {
  if (redis_ && redis_->Owns(tag)) redis_->HandleEvent(tag, events);
}

void SharedRoom::Tick(Clock::time_point now, std::vector<Outgoing>* out) {
  PumpRedis(out);
  if (now >= node_->NextTick()) {
    ClusterActions actions;
    node_->Tick(now, &actions);
    CarryOut(&actions, out);
    PumpRedis(out);
  }
}

std::optional<Room::Clock::time_point> SharedRoom::NextTick() const {
  return node_->NextTick();
}

void SharedRoom::CarryOut(ClusterActions* actions, std::vector<Outgoing>* out) {
  out->insert(out->end(), std::make_move_iterator(actions->lines.begin()),
              std::make_move_iterator(actions->lines.end()));
  for (const std::string& line : actions->log) Log(line);
  for (const ClusterActions::Command& c : actions->commands) {
    redis_->Command(c.id, c.words);
  }
  if (actions->drop) redis_->Drop();
  if (actions->connect) redis_->Connect();
}

void SharedRoom::PumpRedis(std::vector<Outgoing>* out) {
  // Carrying out one event can bring more (a failed connect, say).
  for (;;) {
    std::vector<RedisLink::Event> events = redis_->TakeEvents();
    if (events.empty()) return;
    Clock::time_point now = Clock::now();
    for (RedisLink::Event& e : events) {
      ClusterActions actions;
      switch (e.kind) {
        case RedisLink::Event::kUp:
          node_->Up(now, &actions);
          break;
        case RedisLink::Event::kLost:
          redis_->Drop();  // both connections go together
          node_->Down(now, e.text, &actions, e.refused);
          break;
        case RedisLink::Event::kMessage:
          node_->Message(now, e.channel, e.text, &actions);
          break;
        case RedisLink::Event::kReply:
          node_->Reply(now, e.id, e.reply, &actions);
          break;
      }
      CarryOut(&actions, out);
    }
  }
}
