#!/bin/sh
# Checks the server's systemd unit with systemd-analyze verify, on a copy
# that names the binary just built, the settings file in the source tree
# and the manual pages beside it. Any complaint fails.
# Usage: service_test.sh CHAT_SERVER UNIT_TEMPLATE SETTINGS MAN_DIR
set -u
binary=$1 template=$2 settings=$3 man=$4
if ! command -v systemd-analyze >/dev/null 2>&1; then
  echo "systemd-analyze is not installed: the service unit is not checked"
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
