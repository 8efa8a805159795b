#!/usr/bin/env bash
# Runs chat-server in the background and chat-client in the foreground
# against it; the server stops when the client ends, however it ends.
# Usage: tools/demo.sh [BUILD_DIR] [PORT]
set -u

build=${1:-build}
port=${2:-8888}
server=$build/chat-server
client=$build/chat-client
log=$build/chat-server.log

for program in "$server" "$client"; do
  if [ ! -x "$program" ]; then
    echo "demo: $program is missing; run make first" >&2
    exit 1
  fi
done

# The server's log goes to a file: on the terminal it would cut through
# the client's menu.
"$server" -ip 127.0.0.1 -port "$port" >"$log" 2>&1 &
server_pid=$!
stop_server() {
  kill "$server_pid" 2>/dev/null
  wait "$server_pid" 2>/dev/null
}
trap stop_server EXIT
trap 'exit 130' INT
trap 'exit 143' TERM HUP

# Wait (5 s at most) until the server says it listens, or has ended.
for _ in $(seq 50); do
  grep -q "listening on" "$log" && break
  if ! kill -0 "$server_pid" 2>/dev/null; then
    wait "$server_pid" 2>/dev/null
    if grep -q "address already in use" "$log"; then
      echo "demo: port $port is already in use; stop the other server or run: make demo PORT=9000" >&2
    else
      echo "demo: the server did not start:" >&2
      cat "$log" >&2
    fi
    exit 1
  fi
  sleep 0.1
done
if ! grep -q "listening on" "$log"; then
  echo "demo: the server did not start within 5 s; see $log" >&2
  exit 1
fi

echo "demo: chat-server runs on 127.0.0.1:$port (log: $log)."
echo "demo: more clients can join from other terminals: $client -port $port"
"$client" -ip 127.0.0.1 -port "$port"
