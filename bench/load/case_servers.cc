#include "bench/load/case_servers.h"

#include "harness/proc_stats.h"

Status CaseServers::Start(const std::string& binary, Target target, int conns,
                          const std::vector<std::string>& options, int log) {
  const TargetInfo& info = Info(target);
  nodes_.resize(info.nodes);
  Status s;
  std::string cert, key;
  if (info.tls) {
    s = NewClientTls(&client_tls_);
    if (s.ok()) s = dir_.Make("chat-load");
    if (s.ok()) s = MakeTlsFiles(dir_.path(), &cert, &key);
    if (!s.ok()) return s;
  }
  if (info.floor) {
    s = StartFloor(binary, log, &nodes_[0]);
  } else if (info.ncat) {
    s = StartNcat(conns + 16, log, &nodes_[0], cert, key);
  } else if (info.redis) {
    s = dir_.Make("chat-load");
    if (s.ok()) s = StartRedis(dir_.path(), log, &redis_);
    for (ServerUnderLoad& node : nodes_) {
      if (!s.ok()) break;
      std::vector<std::string> argv = options;
      argv.insert(argv.end(),
                  {"-redis", "127.0.0.1:" + std::to_string(redis_.port),
                   "-room", "bench"});
      s = StartChatServer(binary, argv, log, &node);
    }
    processes_.push_back(&redis_);
  } else {
    std::vector<std::string> argv = options;
    if (info.tls) argv.insert(argv.end(), {"-tls-cert", cert, "-tls-key", key});
    s = StartChatServer(binary, argv, log, &nodes_[0]);
  }
  if (!s.ok()) return s;
  for (const ServerUnderLoad& node : nodes_) {
    ports_.push_back(node.port);
    processes_.push_back(&node);
  }
  return Status();
}

int64_t CaseServers::Ticks() const {
  int64_t total = 0;
  for (const ServerUnderLoad* p : processes_) {
    int64_t t = 0;
    if (CpuTicks(p->child.pid(), &t).ok()) total += t;
  }
  return total;
}

int64_t CaseServers::RedisTicks() const {
  int64_t t = 0;
  if (redis_.child.pid() > 0) CpuTicks(redis_.child.pid(), &t);
  return t;
}
