#!/bin/sh
# Builds the Debian package from a build tree, unpacks it into a
# temporary root and runs the programs installed there.
# Usage: package_test.sh BUILD_DIR
set -u
build=$1
for tool in dpkg-deb cpack; do
  if ! command -v $tool >/dev/null 2>&1; then
    echo "$tool is not installed: the package is not built here"
    exit 77
  fi
done
tmp=$(mktemp -d) || exit 1
trap 'rm -rf "$tmp"' EXIT
fail() {
  echo "$*"
  exit 1
}

if ! cpack --config "$build/CPackConfig.cmake" -B "$tmp/out" \
  >"$tmp/cpack.log" 2>&1; then
  cat "$tmp/cpack.log"
  fail "cpack failed"
fi
deb=$(ls "$tmp"/out/*.deb 2>/dev/null)
[ -f "$deb" ] || fail "no package in $tmp/out"

# Dependencies come from the binaries: every build needs the C library.
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
case $depends in
  *libc6*) ;;
  *) fail "the package does not depend on libc6" ;;
esac

root=$tmp/root
dpkg -x "$deb" "$root" || fail "dpkg -x failed"
for file in usr/bin/chat-client usr/bin/chat-server \
  usr/share/man/man1/chat-client.1 usr/share/man/man1/chat-server.1 \
  lib/systemd/system/chat-server.service etc/default/chat-server; do
  [ -f "$root/$file" ] || fail "missing from the package: /$file"
done
grep -qx 'ExecStart=/usr/bin/chat-server .*' \
  "$root/lib/systemd/system/chat-server.service" ||
  fail "the unit does not start /usr/bin/chat-server"
grep -qx 'EnvironmentFile=/etc/default/chat-server' \
  "$root/lib/systemd/system/chat-server.service" ||
  fail "the unit does not read /etc/default/chat-server"
dpkg-deb --ctrl-tarfile "$deb" | tar -xO ./conffiles 2>/dev/null |
  grep -qx /etc/default/chat-server || fail "settings file not a conffile"

# Both programs run from where the package put them, and print their
# usage with -h (status 2, as for any request for help).
for program in chat-client chat-server; do
  "$root/usr/bin/$program" -h >"$tmp/out.txt" 2>"$tmp/err.txt"
  status=$?
  [ $status -eq 2 ] || fail "$program -h: status $status, not 2"
  grep -q -- "-port int" "$tmp/err.txt" ||
    fail "$program -h printed no usage: $(cat "$tmp/err.txt")"
done
echo "ok: $(basename "$deb")"
