#!/bin/sh
# Checks the server's systemd unit with systemd-analyze verify, on a copy
# that names the binary just built, the settings file in the source tree
# and the manual pages beside it: any complaint fails. Then its exposure,
# as systemd-analyze security rates it, must be 2.0 or lower.
# Usage: service_test.sh CHAT_SERVER UNIT_TEMPLATE SETTINGS MAN_DIR
set -u
binary=$1 template=$2 settings=$3 man=$4
if ! command -v systemd-analyze >/dev/null 2>&1; then
  echo "systemd-analyze is not installed: the service unit is not checked"
  [ -n "${CI:-}" ] && exit 1
  exit 77
fi
tmp=$(mktemp -d) || exit 1
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/man/man1" && cp "$man"/*.1 "$tmp/man/man1/" || exit 1
sed -e "s|@CHAT_SERVER_BINARY@|$binary|" \
  -e "s|@CHAT_SERVER_DEFAULTS@|$settings|" \
  "$template" >"$tmp/chat-server.service" || exit 1
if grep -q @CHAT_ "$tmp/chat-server.service"; then
  echo "a placeholder is left in the unit:"
  grep -n @CHAT_ "$tmp/chat-server.service"
  exit 1
fi
# The unit's Documentation= line is checked with man(1), so the pages
# must be found.
out=$(MANPATH="$tmp/man" systemd-analyze verify "$tmp/chat-server.service" 2>&1)
status=$?
if [ $status -ne 0 ] || [ -n "$out" ]; then
  printf '%s\n' "$out"
  echo "systemd-analyze verify: status $status"
  exit 1
fi

out=$(systemd-analyze security --offline=true "$tmp/chat-server.service" 2>&1)
level=$(printf '%s\n' "$out" |
  sed -n 's/^.*Overall exposure level for chat-server.service: \([0-9.]*\).*$/\1/p')
if [ -z "$level" ]; then
  printf '%s\n' "$out"
  echo "systemd-analyze security gave no exposure level"
  exit 1
fi
if ! awk -v level="$level" 'BEGIN { exit !(level <= 2.0) }'; then
  printf '%s\n' "$out" | grep '✗'
  echo "exposure $level: over 2.0"
  exit 1
fi
echo "exposure $level"
