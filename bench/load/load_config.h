#ifndef CHAT_BENCH_LOAD_LOAD_CONFIG_H_
#define CHAT_BENCH_LOAD_LOAD_CONFIG_H_

#include <cstdint>
#include <string>
#include <vector>

#include "bench/load/load_target.h"

/// What chat-load was asked to measure, from its flags.
struct LoadConfig {
  std::string server;  ///< the chat-server binary
  std::string floor;   ///< the chat-floor binary
  std::string logs;    ///< folder for the servers' logs; empty: dropped
  std::vector<int64_t> receivers;
  std::vector<int64_t> senders;
  std::vector<Target> targets;
  int64_t seconds = 4;  ///< length of each measured phase
  int64_t window = 32;  ///< probes per sender in flight, as fast as it goes
  int64_t receiver_threads = 3;  ///< threads reading a measured phase
  int64_t paced = 20000;
  int64_t idle = 10000;
  int64_t idle_tls = 1000;
  int64_t half_open = 9000;  ///< half-open TLS handshakes per case
  std::vector<Attack> attacks;
  int64_t attack_receivers = 100;
  int64_t attack_senders = 10;
  int64_t attack_paced = 5000;
  int64_t burst_ms = 1000;
  std::vector<Fault> faults;
  int64_t long_line_seconds = 35;  ///< past the server's 30 s soft limit
  std::vector<int64_t>
      scale;  ///< idle connections per storm; -1: all the descriptors allow
  std::vector<int64_t> scale_tls;  ///< the same with TLS
  int64_t scale_seconds = 6;       ///< length of the join and leave phases
  int64_t scale_receivers = 20;    ///< bystanders whose latency is measured
  int64_t scale_senders = 2;       ///< bystanders who chat
  int64_t scale_lines = 20;        ///< their lines a second, to the whole room
};

#endif  // CHAT_BENCH_LOAD_LOAD_CONFIG_H_
