#!/usr/bin/env bash
# Runs a Redis primary, its replica, three Redis Sentinels and two
# chat-server nodes sharing one room through them, all in the background
# on loopback, and chat-client in the foreground on the first node. It
# says how to kill the primary and watch the room carry on. Everything
# stops when the client ends, however it ends.
# Usage: tools/cluster_demo.sh [BUILD_DIR]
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
for program in redis-server redis-sentinel; do
  if ! command -v $program >/dev/null 2>&1; then
    echo "cluster-demo: $program is missing; on Debian or Ubuntu:" \
      "sudo apt-get install $program" >&2
    exit 1
  fi
done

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
# which reaches Redis, the Sentinels and the servers through files that
# only we can read, never through a command line that everybody can see.
# Each Redis also uses it with its primary, should it become a replica.
(
  umask 077
  head -c 24 /dev/urandom | od -An -tx1 | tr -d ' \n' >"$data/redis-password"
  password=$(cat "$data/redis-password")
  printf 'requirepass %s\nmasterauth %s\n' "$password" "$password" \
    >"$data/redis.conf"
)

# Starts `$1` (a name for the log) with the command after it, whose
# `PORT` words become a free port: the first that it manages to bind.
# Sets $started_port and $started_pid.
start_on_free_port() {
  local name=$1 ready=$2 port pid _ args a
  shift 2
  for _ in $(seq 20); do
    port=$((20000 + RANDOM % 40000))
    args=()
    for a in "$@"; do args+=("${a//PORT/$port}"); done
    "${args[@]}" >"$logs/$name.log" 2>&1 &
    pid=$!
    if wait_for "$logs/$name.log" "$ready" "$pid"; then
      pids+=("$pid")
      started_port=$port
      started_pid=$pid
      return 0
    fi
    kill "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
  done
  echo "cluster-demo: $name did not start; see $logs/$name.log" >&2
  exit 1
}

start_on_free_port primary "Ready to accept connections" \
  redis-server "$data/redis.conf" --port PORT --bind 127.0.0.1 --save '' \
  --appendonly no --dir "$data" --repl-diskless-sync-delay 0
primary_port=$started_port
primary_pid=$started_pid
mkdir -p "$data/replica"
start_on_free_port replica "MASTER <-> REPLICA sync: Finished with success" \
  redis-server "$data/redis.conf" --port PORT --bind 127.0.0.1 --save '' \
  --appendonly no --dir "$data/replica" --replicaof 127.0.0.1 "$primary_port"
replica_port=$started_port

# Three Sentinels, quick to act: a primary silent for two seconds is
# replaced. Each rewrites its own configuration, in the data folder.
sentinels=
for n in 1 2 3; do
  conf=$data/sentinel$n.conf
  (
    umask 077
    printf '%s\n' "port @port@" "bind 127.0.0.1" "dir $data" \
      "sentinel monitor demo 127.0.0.1 $primary_port 2" \
      "sentinel auth-pass demo $(cat "$data/redis-password")" \
      "sentinel down-after-milliseconds demo 2000" \
      "sentinel failover-timeout demo 10000" >"$conf.in"
  )
  start_on_free_port "sentinel$n" "+monitor master" \
    bash -c 'sed "s/@port@/$1/" "$2.in" >"$2" && exec redis-sentinel "$2"' \
    sentinel PORT "$conf"
  sentinels=${sentinels:+$sentinels,}127.0.0.1:$started_port
done

node_ports=()
for n in 1 2; do
  log=$logs/node$n.log
  "$server" -ip 127.0.0.1 -port 0 -redis-sentinel "$sentinels" \
    -redis-master demo -redis-password-file "$data/redis-password" \
    >"$log" 2>&1 &
  pid=$!
  pids+=("$pid")
  if ! wait_for "$log" "redis: connected" "$pid"; then
    echo "cluster-demo: node $n did not start:" >&2
    cat "$log" >&2
    exit 1
  fi
  node_ports+=("$(sed -n 's/^chat-server listening on 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$log")")
done

echo "cluster-demo: Redis primary on 127.0.0.1:$primary_port, replica on" \
  "127.0.0.1:$replica_port, Sentinels on $sentinels, all with a password;" \
  "nodes on ports ${node_ports[0]} and ${node_ports[1]} (logs: $logs)."
echo "cluster-demo: from another terminal, join through the second node:" \
  "$client -port ${node_ports[1]}"
echo "cluster-demo: to watch a failover, kill the primary from another" \
  "terminal, \`kill -9 $primary_pid\`: within a few seconds the Sentinels" \
  "promote the replica and the room carries on, no line lost."
"$client" -ip 127.0.0.1 -port "${node_ports[0]}"
