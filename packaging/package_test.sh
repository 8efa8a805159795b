#!/bin/sh
# Builds the two Debian packages from a build tree into OUT_DIR (left for
# the lintian test), unpacks each into a temporary root and checks what
# it holds: files, modes, conffiles, the unit, the programs running from
# there, and the server's maintainer scripts with and without systemd.
# Usage: package_test.sh BUILD_DIR OUT_DIR VERSION
# (It runs itself as "package_test.sh --in-namespace TMP" to try the
# maintainer scripts with and without systemd.)
set -u
fail() {
  echo "$*"
  exit 1
}

# Runs each "SCRIPT ARGS" of $1 with PATH $2 and compares the calls
# made with the lines of $3; $4 says where this runs.
expect_calls() {
  : >"$tmp/calls"
  : >"$tmp/script-out"
  echo "$1" | while read -r script args; do
    # shellcheck disable=SC2086 # the arguments are words
    PATH=$2 "$tmp/$script" $args >>"$tmp/script-out" 2>&1 ||
      echo "exit status $? from $script $args" >>"$tmp/calls"
  done
  printf '%s' "$3" >"$tmp/calls.want"
  [ -z "$3" ] || echo >>"$tmp/calls.want"
  diff "$tmp/calls.want" "$tmp/calls" >"$tmp/diff" ||
    fail "maintainer scripts $4, $(echo "$1" | tr '\n' ';'):
$(cat "$tmp/diff")"
  if [ -s "$tmp/script-out" ]; then
    fail "maintainer scripts $4 printed: $(cat "$tmp/script-out")"
  fi
}
all_steps='postinst configure
postinst configure 0.0.9
prerm upgrade 0.2.0
prerm remove
postrm remove
postrm purge'
# Without systemd: nothing at all where none of the tools is; otherwise
# only deb-systemd-helper's record of enable links is looked after.
without_systemd() {
  expect_calls "$all_steps" "/nonexistent" "" "without any tool"
  expect_calls "$all_steps" "$tmp/bin" "deb-systemd-helper mask chat-server.service
deb-systemd-helper purge chat-server.service
deb-systemd-helper unmask chat-server.service" "without systemd"
}

# In a mount namespace of this test's own, with an empty /run, then one
# where /run/systemd/system exists: the test runs itself there.
if [ "${1:-}" = --in-namespace ]; then
  tmp=$2
  mount -t tmpfs tmpfs /run || exit 1
  without_systemd
  mkdir -p /run/systemd/system || exit 1
  expect_calls 'postinst configure' "$tmp/bin" 'deb-systemd-helper unmask chat-server.service
deb-systemd-helper --quiet was-enabled chat-server.service
deb-systemd-helper enable chat-server.service
systemctl --system daemon-reload
deb-systemd-invoke start chat-server.service' 'installing'
  expect_calls 'postinst configure 0.0.9' "$tmp/bin" 'deb-systemd-helper unmask chat-server.service
deb-systemd-helper --quiet was-enabled chat-server.service
deb-systemd-helper enable chat-server.service
systemctl --system daemon-reload
deb-systemd-invoke restart chat-server.service' 'upgrading'
  expect_calls 'prerm upgrade 0.2.0' "$tmp/bin" '' 'before an upgrade'
  expect_calls 'prerm remove
postrm remove' "$tmp/bin" 'deb-systemd-invoke stop chat-server.service
deb-systemd-helper mask chat-server.service
systemctl --system daemon-reload' 'removing'
  expect_calls 'postrm purge' "$tmp/bin" 'deb-systemd-helper purge chat-server.service
deb-systemd-helper unmask chat-server.service
systemctl --system daemon-reload' 'purging'
  export DPKG_ROOT=/elsewhere
  expect_calls 'postinst configure' "$tmp/bin" '' 'into another root'
  exit 0
fi

build=$1 out=$2 version=$3
for tool in dpkg-deb cpack; do
  if ! command -v $tool >/dev/null 2>&1; then
    echo "$tool is not installed: the packages are not built here"
    [ -n "${CI:-}" ] && exit 1
    exit 77
  fi
done
tmp=$(mktemp -d) || exit 1
trap 'rm -rf "$tmp"' EXIT

rm -rf "$out"
if ! cpack --config "$build/CPackConfig.cmake" -B "$out" \
  >"$tmp/cpack.log" 2>&1; then
  cat "$tmp/cpack.log"
  fail "cpack failed"
fi
arch=$(dpkg --print-architecture)
client="$out/chat-client_${version}_$arch.deb"
server="$out/chat-server_${version}_$arch.deb"
for deb in "$client" "$server"; do
  [ -f "$deb" ] || fail "not built: $deb (built: $(ls "$out"))"
done

# What each package holds, with its mode, and nothing else: "MODE PATH".
listing() {
  dpkg-deb -c "$1" | awk '$1 !~ /^d/ { print $1, substr($6, 2) }' | sort
}
listing "$client" >"$tmp/client.txt"
cat >"$tmp/client.want" <<'LIST'
-rw-r--r-- /usr/share/doc/chat-client/changelog.gz
-rw-r--r-- /usr/share/doc/chat-client/copyright
-rw-r--r-- /usr/share/lintian/overrides/chat-client
-rw-r--r-- /usr/share/man/man1/chat-client.1.gz
-rwxr-xr-x /usr/bin/chat-client
LIST
listing "$server" >"$tmp/server.txt"
cat >"$tmp/server.want" <<'LIST'
-rw-r--r-- /etc/default/chat-server
-rw-r--r-- /lib/systemd/system/chat-server.service
-rw-r--r-- /usr/share/doc/chat-server/changelog.gz
-rw-r--r-- /usr/share/doc/chat-server/copyright
-rw-r--r-- /usr/share/lintian/overrides/chat-server
-rw-r--r-- /usr/share/man/man1/chat-server.1.gz
-rw-r--r-- /usr/share/man/man1/chat-server-ctl.1.gz
-rwxr-xr-x /usr/bin/chat-server
-rwxr-xr-x /usr/bin/chat-server-ctl
LIST
for package in client server; do
  sort "$tmp/$package.want" -o "$tmp/$package.want"
  diff "$tmp/$package.want" "$tmp/$package.txt" >"$tmp/diff" ||
    fail "chat-$package holds other files than it should:
$(cat "$tmp/diff")"
done

for deb in "$client" "$server"; do
  name=$(dpkg-deb -f "$deb" Package)
  # Dependencies come from the binaries: every build needs the C library.
  case $(dpkg-deb -f "$deb" Depends) in
    *libc6*) ;;
    *) fail "$name does not depend on libc6" ;;
  esac
  # The client loads OpenSSL for TLS only: recommended, not linked.
  if [ "$name" = chat-client ]; then
    case $(dpkg-deb -f "$deb" Recommends) in
      *libssl3*) ;;
      *) fail "chat-client does not recommend libssl3" ;;
    esac
  fi
  case $(dpkg-deb -f "$deb" Maintainer) in
    *@localhost* | "") fail "$name: no maintainer address" ;;
  esac
  root="$tmp/$name"
  dpkg -x "$deb" "$root" || fail "dpkg -x $name failed"
  # The changelog's latest entry is this version.
  zcat "$root/usr/share/doc/$name/changelog.gz" >"$tmp/changelog" ||
    fail "$name: changelog not compressed"
  top=$(sed -n '1s/^[^ ]* (\([^)]*\)).*/\1/p' "$tmp/changelog")
  [ "$top" = "$version" ] ||
    fail "$name: the changelog's latest entry is $top, not $version"
  grep -q '^License: Expat' "$root/usr/share/doc/$name/copyright" ||
    fail "$name: no licence in the copyright file"
  # The program runs from where the package put it and knows its version.
  program="$root/usr/bin/$name"
  [ "$("$program" -version)" = "$name $version" ] ||
    fail "$name -version: $("$program" -version 2>&1)"
  gzip -t "$root/usr/share/man/man1/$name.1.gz" || fail "$name: bad page"
done

root="$tmp/chat-server"
# The operator's command comes with the server.
[ "$("$root/usr/bin/chat-server-ctl" -version)" = "chat-server-ctl $version" ] ||
  fail "chat-server-ctl -version: $("$root/usr/bin/chat-server-ctl" -version 2>&1)"
gzip -t "$root/usr/share/man/man1/chat-server-ctl.1.gz" ||
  fail "chat-server-ctl: bad page"
unit="$root/lib/systemd/system/chat-server.service"
grep -qx 'ExecStart=/usr/bin/chat-server .*' "$unit" ||
  fail "the unit does not start /usr/bin/chat-server"
grep -qx 'EnvironmentFile=-/etc/default/chat-server' "$unit" ||
  fail "the unit does not read /etc/default/chat-server, or needs it"
dpkg-deb --ctrl-tarfile "$server" | tar -xC "$tmp" ./conffiles ./postinst \
  ./prerm ./postrm || fail "the server's control files are missing"
[ "$(cat "$tmp/conffiles")" = /etc/default/chat-server ] ||
  fail "conffiles: $(cat "$tmp/conffiles")"
control=$(dpkg-deb --ctrl-tarfile "$client" | tar -t | sort | tr '\n' ' ')
[ "$control" = "./control ./md5sums " ] ||
  fail "the client has more than control and md5sums: $control"

# The maintainer scripts: valid shell, executable, and run with stand-ins
# for the systemd tools that note each call in a log.
mkdir "$tmp/bin" || exit 1
for tool in deb-systemd-helper deb-systemd-invoke systemctl; do
  printf '#!/bin/sh\necho "%s $*" >>"%s"\n' "$tool" "$tmp/calls" \
    >"$tmp/bin/$tool"
  chmod +x "$tmp/bin/$tool"
done
for script in postinst prerm postrm; do
  sh -n "$tmp/$script" || fail "$script is not valid shell"
  [ -x "$tmp/$script" ] || fail "$script is not executable"
done

if unshare -m true 2>/dev/null; then
  unshare -m sh "$0" --in-namespace "$tmp" || exit 1
elif [ ! -d /run/systemd/system ]; then
  echo "no mount namespace here: the scripts are tried without systemd only"
  without_systemd
else
  echo "no mount namespace here, and systemd runs: the scripts are not tried"
  [ -n "${CI:-}" ] && exit 1
fi
echo "ok: $(basename "$client") $(basename "$server")"
