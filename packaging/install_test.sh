#!/bin/sh
# make install into a temporary DESTDIR puts every file where it belongs,
# with the unit naming the installed paths; make uninstall removes them.
# Usage: install_test.sh SOURCE_DIR BUILD_DIR
set -u
source=$1 build=$2
tmp=$(mktemp -d) || exit 1
trap 'rm -rf "$tmp"' EXIT
fail() {
  echo "$*"
  exit 1
}
root="$tmp/dest dir"  # a blank in the path must not break anything
prefix=/opt/chat

make -s -C "$source" install BUILD="$build" DESTDIR="$root" \
  PREFIX="$prefix" INSTALLED="$tmp/installed.txt" >"$tmp/install.log" 2>&1 ||
  { cat "$tmp/install.log"; fail "make install failed"; }
files="bin/chat-client bin/chat-server share/man/man1/chat-client.1
  share/man/man1/chat-server.1 lib/systemd/system/chat-server.service
  etc/default/chat-server"
for file in $files; do
  [ -f "$root$prefix/$file" ] || fail "not installed: $prefix/$file"
done
unit="$root$prefix/lib/systemd/system/chat-server.service"
grep -qx "ExecStart=$prefix/bin/chat-server .*" "$unit" ||
  fail "the unit does not start $prefix/bin/chat-server"
grep -qx "EnvironmentFile=$prefix/etc/default/chat-server" "$unit" ||
  fail "the unit does not read $prefix/etc/default/chat-server"
"$root$prefix/bin/chat-server" -h 2>/dev/null
[ $? -eq 2 ] || fail "the installed chat-server does not run"

make -s -C "$source" uninstall BUILD="$build" INSTALLED="$tmp/installed.txt" \
  >"$tmp/uninstall.log" 2>&1 ||
  { cat "$tmp/uninstall.log"; fail "make uninstall failed"; }
left=$(find "$root" -type f)
[ -z "$left" ] || fail "left after make uninstall: $left"
echo "ok"
