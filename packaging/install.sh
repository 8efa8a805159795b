#!/bin/sh
# `make install`: installs the programs, their manual pages and documents,
# the server's unit and settings under DESTDIR and PREFIX, and appends to
# RECORD each file installed ("F path") and each folder that had to be
# created for them ("D path"), so that uninstall.sh undoes any number of
# installs, into as many places.
# Usage: install.sh BUILD_DIR DESTDIR PREFIX RECORD [--strip]
set -eu
build=$1 destdir=$2 prefix=$3 record=$4 strip=${5:-}
# The record names absolute paths, wherever uninstall is run from.
case $destdir in
  "" | /*) ;;
  *) destdir="$(pwd)/$destdir" ;;
esac

# A first install into a scratch root names the files; the folders that
# are missing at the destination are noted before the real install makes
# them.
probe="$(cd "$build" && pwd)/install-probe"
rm -rf "$probe"
DESTDIR="$probe" cmake --install "$build" --prefix "$prefix" >/dev/null
new=$(mktemp)
trap 'rm -f "$new"; rm -rf "$probe"' EXIT
# The manifest's last line has no line feed.
while IFS= read -r file || [ -n "$file" ]; do
  dir=$(dirname "$destdir$file")
  while [ ! -e "$dir" ]; do
    echo "D $dir"
    dir=$(dirname "$dir")
  done
done <"$build/install_manifest.txt" >"$new"

# shellcheck disable=SC2086 # $strip is one word or none
DESTDIR="$destdir" cmake --install "$build" --prefix "$prefix" $strip
while IFS= read -r file || [ -n "$file" ]; do
  printf 'F %s\n' "$destdir$file"
done <"$build/install_manifest.txt" >>"$new"
mkdir -p "$(dirname "$record")"
cat "$new" >>"$record"
