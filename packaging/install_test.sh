#!/bin/sh
# make install, twice, into two staging roots: every file lands where it
# belongs, stripped, with the unit naming the installed paths; then one
# make uninstall removes both installs and the folders they created, and
# nothing that was there before. make install-debug keeps the symbols.
# Usage: install_test.sh SOURCE_DIR BUILD_DIR
set -u
source=$1 build=$2
tmp=$(mktemp -d) || exit 1
trap 'rm -rf "$tmp"' EXIT
fail() {
  echo "$*"
  exit 1
}
record="$tmp/installed.txt"
run_make() {
  make -s -C "$source" "$@" BUILD="$build" INSTALLED="$record" \
    >"$tmp/make.log" 2>&1 || { cat "$tmp/make.log"; fail "make $* failed"; }
}

# "ROOT PREFIX UNIT_DIR SETTINGS_DIR": a blank in a path must not break
# anything; the second root's /usr/bin holds a file of someone else's.
first="$tmp/dest dir"
second="$tmp/other root"
mkdir -p "$second/usr/bin" && echo keep >"$second/usr/bin/other" || exit 1
while read -r root prefix unit_dir settings_dir; do
  root=$(echo "$root" | sed "s|^FIRST|$first|;s|^SECOND|$second|")
  run_make install DESTDIR="$root" PREFIX="$prefix"
  for file in "$prefix/bin/chat-client" "$prefix/bin/chat-server" \
    "$prefix/bin/chat-server-ctl" \
    "$prefix/share/man/man1/chat-client.1.gz" \
    "$prefix/share/man/man1/chat-server.1.gz" \
    "$prefix/share/man/man1/chat-server-ctl.1.gz" \
    "$prefix/share/doc/chat-client/copyright" \
    "$prefix/share/doc/chat-server/changelog.gz" \
    "$unit_dir/chat-server.service" "$settings_dir/chat-server"; do
    [ -f "$root$file" ] || fail "not installed: $file under $root"
  done
  unit="$root$unit_dir/chat-server.service"
  grep -qx "ExecStart=$prefix/bin/chat-server .*" "$unit" ||
    fail "the unit does not start $prefix/bin/chat-server"
  grep -qx "EnvironmentFile=-$settings_dir/chat-server" "$unit" ||
    fail "the unit does not read $settings_dir/chat-server"
  for program in chat-client chat-server chat-server-ctl; do
    readelf -S "$root$prefix/bin/$program" | grep -q -E '\.symtab|\.debug' &&
      fail "$program installed with its symbols"
    "$root$prefix/bin/$program" -version >/dev/null ||
      fail "the installed $program does not run"
  done
done <<ROOTS
FIRST /opt/chat /opt/chat/lib/systemd/system /opt/chat/etc/default
SECOND /usr /lib/systemd/system /etc/default
ROOTS

run_make uninstall
[ ! -e "$first" ] || fail "left after make uninstall: $(find "$first")"
left=$(cd "$second" && find . | sort | tr '\n' ' ')
[ "$left" = ". ./usr ./usr/bin ./usr/bin/other " ] ||
  fail "make uninstall should have left only ./usr/bin/other: $left"
[ ! -e "$record" ] || fail "the record of installs is left"
make -s -C "$source" uninstall BUILD="$build" INSTALLED="$record" \
  >/dev/null 2>&1 && fail "a second make uninstall succeeded"

# Unstripped, and undone the same way.
run_make install-debug DESTDIR="$first" PREFIX=/usr
readelf -S "$first/usr/bin/chat-server" | grep -q '\.symtab' ||
  fail "make install-debug stripped chat-server"
run_make uninstall
[ ! -e "$first" ] || fail "left after make uninstall: $(find "$first")"
echo "ok"
