/*
 * Runs a chat room shared over Redis by passing calls to a ClusterNode and carrying out the
 * ClusterActions it fills in: lines for users, log lines, Redis commands, dropping and connecting.
 * Operator calls go to the OperatorBoard instead, and Post() sends only their commands. In the
 * other direction, Tick() has PumpRedis() take events from the Redis and Sentinel links and hand
 * them to the node and the board. Open() must come first, since it builds both. With Sentinels the
 * Redis link is built later, once one of them names a primary.
 */
#include "server/cluster/shared_room.h"

#include <algorithm>
#include <random>
#include <utility>

#include "server/loop/log.h"

namespace {

// The id of the question to a Sentinel.
constexpr uint64_t kWhereIsThePrimary = 1;

}  // namespace

Status SharedRoom::CheckAddress(const std::string& redis) {
  RedisAddress a;
  if (ParseRedisAddress(redis, &a)) return Status();
  return Status::Error("redis address " + redis +
                       ": need a numeric IP address and a port, such as "
                       "127.0.0.1:6379");
}

// Only keeps the options; the node, the board and the links do not exist before Open().
SharedRoom::SharedRoom(Options options) : options_(std::move(options)) {}

Status SharedRoom::Open(Poller* poller, const std::string& address) {
  poller_ = poller;
  std::string where;
  if (options_.sentinels.empty()) {
    if (!ParseRedisAddress(options_.redis, &primary_)) {
      // CheckAddress() parses the same text, so it fails too and supplies the wording of the
      // error.
      return CheckAddress(options_.redis);
    }
    where = "redis " + options_.redis;
  } else {
    plan_ = std::make_unique<SentinelPlan>(options_.sentinels, options_.master);
    where = "the primary " + options_.master + " of the Sentinels";
    // A dead primary is replaced within seconds: try at least every
    // second, whatever the Sentinels' hint.
    options_.timing.backoff_max =
        std::min(options_.timing.backoff_max, ClusterTiming::ms(1000));
  }
  std::random_device device;
  // The generator is shared by pointer, so copies of the lambda below draw from one sequence
  // instead of each repeating it. Two draws from the device fill the halves of its 64-bit seed.
  auto random =
      std::make_shared<std::mt19937_64>((uint64_t{device()} << 32) ^ device());
  ClusterNode::Options o;
  o.room = options_.room;
  o.node = address;
  o.incarnation = (*random)();
  o.timing = options_.timing;
  o.history = options_.history;
  o.presence = options_.presence;
  // Gives a number from 0 to n - 1, and 0 for n = 0, where the remainder would be undefined.
  o.random = [random](uint64_t n) { return n == 0 ? 0 : (*random)() % n; };
  o.wall_ms = [] {
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::system_clock::now().time_since_epoch())
            .count());
  };
  node_ = std::make_unique<ClusterNode>(std::move(o));
  node_name_ = address;
  // The board is built from the node's token, so the node has to exist first; Channels() below
  // then needs both.
  board_ = std::make_unique<OperatorBoard>(options_.room, node_->token());
  if (!plan_) {
    redis_ = std::make_unique<RedisLink>(poller, primary_.ip, primary_.port,
                                         Channels(), options_.credentials);
  }
  const RedisLink::Credentials& c = options_.credentials;
  // The log says whether a password or a user is set, never the password itself.
  std::string as = c.password.empty() ? ""
                   : c.user.empty()   ? " (with a password)"
                                      : " (as user " + c.user + ")";
  Log("cluster: room " + options_.room + " on " + where + as + " as " +
      node_->token());
  ClusterActions actions;
  node_->Start(Clock::now(), &actions);
  std::vector<Outgoing> none;  // nobody is here yet
  CarryOut(&actions, &none);
  // Starting may already have tried to connect, so whatever the links have to report is taken up
  // now and not left for the first Tick().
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

void SharedRoom::Tick(Clock::time_point now, std::vector<Outgoing>* out) {
  // What has arrived goes to the node before its timers run, so an answer already here is counted
  // before the node looks at what is overdue.
  PumpRedis(out);
  board_->Tick(now, &news_);
  if (now >= node_->NextTick()) {
    ClusterActions actions;
    node_->Tick(now, &actions);
    CarryOut(&actions, out);
    // The node's tick may have sent commands or reconnected; events this brought at once are
    // handled in the same round.
    PumpRedis(out);
  }
  // The loop calls this once a round, after the users' requests: their
  // lines go to the log together.
  ClusterActions batch;
  node_->EndRound(Clock::now(), &batch);
  CarryOut(&batch, out);
}

std::optional<Room::Clock::time_point> SharedRoom::NextTick() const {
  std::optional<Clock::time_point> asked = board_->NextTick();
  // The board may have nothing to wait for, while the node always names a time; the earlier of the
  // two wins.
  return asked ? std::min(*asked, node_->NextTick()) : node_->NextTick();
}

std::vector<std::string> SharedRoom::Channels() const {
  std::vector<std::string> channels = node_->Channels();
  channels.push_back(board_->channel());
  return channels;
}

void SharedRoom::Ban(const std::string& mask, Time since,
                     std::optional<std::chrono::seconds> length,
                     const std::string& reason) {
  ClusterActions actions;
  std::optional<Millis> left;
  // Without a length `left` stays empty, and the board is told of no limit.
  if (length) left = *length;
  board_->Ban({mask, since, left, reason}, &actions);
  Post(&actions);
}

void SharedRoom::Unban(const std::string& mask) {
  ClusterActions actions;
  board_->Unban(mask, &actions);
  Post(&actions);
}

void SharedRoom::Mute(const std::string& key, Time until,
                      std::chrono::seconds length) {
  ClusterActions actions;
  board_->Mute({key, until, length}, &actions);
  Post(&actions);
}

void SharedRoom::Say(const std::string& text) {
  ClusterActions actions;
  board_->Say(text, &actions);
  Post(&actions);
}

void SharedRoom::Ask(uint64_t handle, const std::string& pattern,
                     const std::string& kick, const std::string& reason) {
  ClusterActions actions;
  // A user is on one server only: a kick waits for its answer alone.
  size_t expected = kick.empty() ? node_->PeerCount() : 1;
  if (!node_->up()) expected = 0;  // nobody will hear: answered at once
  board_->Ask(Clock::now(), handle, pattern, kick, reason, expected, &actions);
  Post(&actions);
}

void SharedRoom::Tell(const std::string& ask,
                      const std::vector<UserFacts>& users) {
  ClusterActions actions;
  board_->Tell(ask, users, &actions);
  Post(&actions);
}

// Hands the news over and leaves an empty one behind, so each item is reported once.
OperatorReach::News SharedRoom::TakeNews() { return std::exchange(news_, {}); }

std::vector<double> SharedRoom::TakeLineTimes() {
  return std::exchange(line_times_, {});
}

void SharedRoom::Post(ClusterActions* actions) {
  // Commands are discarded here, not kept for later; on the next kUp the board reads again what is
  // in force.
  if (!redis_ || !node_->up()) return;  // lost with the link otherwise
  // Only commands are looked at: lines, log entries, drop and connect in these actions would have
  // no effect.
  for (const ClusterActions::Command& c : actions->commands) {
    redis_->Command(c.id, c.words);
  }
}

void SharedRoom::CarryOut(ClusterActions* actions, std::vector<Outgoing>* out) {
  // Moves the lines out, so `actions` is spent afterwards and must not be carried out twice.
  out->insert(out->end(), std::make_move_iterator(actions->lines.begin()),
              std::make_move_iterator(actions->lines.end()));
  for (const std::string& line : actions->log) Log(line);
  line_times_.insert(line_times_.end(), actions->line_times.begin(),
                     actions->line_times.end());
  // With Sentinels there is no link until a primary is named, and commands given before that go
  // nowhere.
  if (redis_) {
    for (const ClusterActions::Command& c : actions->commands) {
      redis_->Command(c.id, c.words);
    }
  }
  // Drop comes before connect: when the node asks for both, the old link is closed and then a new
  // attempt begins. The other way round, the new attempt would be torn down at once.
  if (actions->drop) Drop();
  if (actions->connect) Connect();
}

void SharedRoom::Connect() {
  if (!plan_) {
    redis_->Connect();
    return;
  }
  // Where the primary is now is the Sentinels' to say, at every
  // connection: it may have moved since the last.
  redis_.reset();
  const RedisAddress& s = plan_->Next();
  sentinel_ = std::make_unique<RedisLink>(
      poller_, s.ip, s.port, std::vector<std::string>{"+switch-master"},
      RedisLink::Credentials{"", options_.sentinel_password});
  sentinel_->Connect();
  sentinel_->Command(kWhereIsThePrimary, plan_->Question());
  // PumpSentinel() takes a reply or a loss as the outcome of the question only while this is set.
  asking_ = true;
}

void SharedRoom::Drop() {
  if (redis_) redis_->Drop();
  if (!plan_) return;
  // A Sentinel that has not answered in time: ask the next one.
  if (asking_) plan_->Failed();
  // Cleared so that one unanswered question counts as one failure; a second would skip a Sentinel.
  asking_ = false;
  sentinel_.reset();
}

// Nothing is dropped or connected through the node here: Down() only notes its wishes in
// `actions`, and PumpRedis() carries them out once this returns.
void SharedRoom::PumpSentinel(Clock::time_point now, ClusterActions* actions) {
  if (!sentinel_) return;
  for (RedisLink::Event& e : sentinel_->TakeEvents()) {
    // Made before Failed() moves Next() on, so that the report names the Sentinel that was asked.
    std::string who = "sentinel " + plan_->Next().ToString();
    if (e.kind == RedisLink::Event::kReply && e.id == kWhereIsThePrimary &&
        asking_) {
      asking_ = false;
      RedisAddress primary;
      if (!SentinelPlan::ReadPrimary(e.reply, &primary)) {
        plan_->Failed();
        node_->Down(now, who + " names no primary " + plan_->master(), actions);
        continue;
      }
      plan_->Answered();
      // Logged only when the address differs from the last one named, since the question is asked
      // again at every connection.
      if (!(primary == primary_)) {
        Log("cluster: the Sentinels name " + primary.ToString() +
            " as the primary " + plan_->master());
        primary_ = primary;
      }
      // The Sentinel's link stays open beside this one, to hear of a later switch.
      redis_ =
          std::make_unique<RedisLink>(poller_, primary.ip, primary.port,
                                      Channels(), options_.credentials, true);
      redis_->Connect();
    } else if (e.kind == RedisLink::Event::kLost && asking_) {
      asking_ = false;
      plan_->Failed();
      node_->Down(now, who + ": " + e.text, actions, e.refused);
    } else if (e.kind == RedisLink::Event::kMessage &&
               plan_->Switched(e.text) && redis_) {
      // The hint: the Sentinels made another Redis the primary.
      redis_->Drop();
      node_->Down(now, "the Sentinels switched the primary " + plan_->master(),
                  actions);
    }
  }
}

void SharedRoom::PumpRedis(std::vector<Outgoing>* out) {
  // Carrying out one event can bring more (a failed connect, say).
  for (;;) {
    // The time is read afresh on each pass, as carrying out the previous one took some.
    Clock::time_point now = Clock::now();
    ClusterActions told;
    // Sentinel events go first, because they can create the very link whose events are read below.
    PumpSentinel(now, &told);
    bool sentinel_spoke =
        !told.lines.empty() || !told.log.empty() || told.connect || told.drop;
    CarryOut(&told, out);
    std::vector<RedisLink::Event> events;
    if (redis_) events = redis_->TakeEvents();
    // The end is reached only when both sides are quiet; a failed Sentinel, for instance, makes
    // the node act and calls for another pass.
    if (events.empty() && !sentinel_spoke) return;
    for (RedisLink::Event& e : events) {
      ClusterActions actions;
      switch (e.kind) {
        case RedisLink::Event::kUp:
          // The first time up is a connection, not a reconnection, and a kUp while the node is up
          // already is not counted either.
          if (!node_->up()) reconnections_ += ever_up_ ? 1 : 0;
          ever_up_ = true;
          node_->Up(now, &actions);
          // What was banned or muted meanwhile, or while we were away.
          board_->Read(&actions);
          break;
        case RedisLink::Event::kLost:
          // The board hears of the loss as well as the node, since its commands went over the same
          // link.
          board_->Lost();
          redis_->Drop();  // both connections go together
          node_->Down(now, e.text, &actions, e.refused);
          break;
        case RedisLink::Event::kMessage:
          // The channels share one link, so the name decides: the board's own channel goes to the
          // board, any other to the node.
          if (e.channel == board_->channel()) {
            board_->Message(e.text, &news_, &actions);
          } else {
            node_->Message(now, e.channel, e.text, &actions);
          }
          break;
        case RedisLink::Event::kReply:
          // Board and node commands also share the link, and the id of the reply tells whose
          // question it answers.
          if (OperatorBoard::Owns(e.id)) {
            board_->Reply(e.id, e.reply, &news_);
          } else {
            node_->Reply(now, e.id, e.reply, &actions);
          }
          break;
      }
      // Carried out after each event, not at the end, so that the effects keep the order in which
      // the events came.
      CarryOut(&actions, out);
    }
  }
}
