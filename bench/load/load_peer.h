#ifndef CHAT_BENCH_LOAD_LOAD_PEER_H_
#define CHAT_BENCH_LOAD_LOAD_PEER_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "bench/load/load_conn.h"
#include "bench/load/load_probe.h"

/// One connection of a load run and where it stands.
struct LoadPeer {
  LoadConn conn;
  bool handshaking = false;  ///< its TLS handshake under way
  int index = 0;             ///< among the run's connections
  bool sender = false;       ///< or the attacker: reads only to drop
  int node = 0;
  bool connecting = false;  ///< connect() not yet done
  bool admitted = false;    ///< the server has said something to it
  uint32_t events = 0;      ///< what the run's epoll watches for it
  ProbeScanner scanner;
  std::string out;
  size_t out_sent = 0;
};

#endif  // CHAT_BENCH_LOAD_LOAD_PEER_H_
