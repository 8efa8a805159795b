#!/usr/bin/env bash
# Runs a redis-server and two chat-server nodes sharing one room through
# it, all in the background on loopback, and chat-client in the
# foreground on the first node. Everything stops when the client ends,
# however it ends. Usage: tools/cluster_demo.sh [BUILD_DIR]
set -u

build=${1:-build}
server=$build/chat-server
client=$build/chat-client
logs=$build/cluster-demo

for program in "$server" "$client"; do
  if [ ! -x "$program" ]; then
    echo "cluster-demo: $program is missing; run make first" >&2
    exit 1
  fi
done
if ! command -v redis-server >/dev/null 2>&1; then
  echo "cluster-demo: redis-server is missing; on Debian or Ubuntu:" \
    "sudo apt-get install redis-server" >&2
  exit 1
fi

mkdir -p "$logs"
# Redis keeps nothing: its working folder is temporary and persistence
# is off, so every demo starts with an empty room.
data=$(mktemp -d "${TMPDIR:-/tmp}/chat-cluster-demo.XXXXXX")
pids=()
stop_all() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null; done
  rm -rf "$data"
}
trap stop_all EXIT
trap 'exit 130' INT
trap 'exit 143' TERM HUP

# Waits (5 s at most) until file $1 holds text $2 or process $3 has ended.
wait_for() {
  local _
  for _ in $(seq 50); do
    grep -q "$2" "$1" 2>/dev/null && return 0
    kill -0 "$3" 2>/dev/null || return 1
    sleep 0.1
  done
  grep -q "$2" "$1" 2>/dev/null
}

# Redis with a password, as it must run anywhere: a fresh random one,
# which reaches Redis and the servers through files that only we can
# read, never through a command line that everybody can see.
(
  umask 077
  head -c 24 /dev/urandom | od -An -tx1 | tr -d ' \n' >"$data/redis-password"
  printf 'requirepass %s\n' "$(cat "$data/redis-password")" >"$data/redis.conf"
)

# A free port: the first that redis-server manages to bind.
redis_port=
for _ in $(seq 20); do
  port=$((20000 + RANDOM % 40000))
  redis-server "$data/redis.conf" --port "$port" --bind 127.0.0.1 --save '' \
    --appendonly no --dir "$data" >"$logs/redis.log" 2>&1 &
  pid=$!
  if wait_for "$logs/redis.log" "Ready to accept connections" "$pid"; then
    pids+=("$pid")
    redis_port=$port
    break
  fi
  kill "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
done
if [ -z "$redis_port" ]; then
  echo "cluster-demo: redis-server did not start; see $logs/redis.log" >&2
  exit 1
fi

node_ports=()
for n in 1 2; do
  log=$logs/node$n.log
  "$server" -ip 127.0.0.1 -port 0 -redis "127.0.0.1:$redis_port" \
    -redis-password-file "$data/redis-password" >"$log" 2>&1 &
  pid=$!
  pids+=("$pid")
  if ! wait_for "$log" "redis: connected" "$pid"; then
    echo "cluster-demo: node $n did not start:" >&2
    cat "$log" >&2
    exit 1
  fi
  node_ports+=("$(sed -n 's/^chat-server listening on 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$log")")
done

echo "cluster-demo: redis-server on 127.0.0.1:$redis_port, with a password;" \
  "nodes on ports ${node_ports[0]} and ${node_ports[1]} (logs: $logs)."
echo "cluster-demo: from another terminal, join through the second node:" \
  "$client -port ${node_ports[1]}"
"$client" -ip 127.0.0.1 -port "${node_ports[0]}"
