#!/bin/sh
# Runs lintian -i --pedantic on the packages that the package test built,
# showing information tags too: any tag fails. One that is no fault needs
# an override, with its reason, in the package.
# Usage: lintian_test.sh PACKAGE_DIR
set -u
dir=$1
if ! command -v lintian >/dev/null 2>&1; then
  echo "lintian is not installed: the packages are not checked"
  [ -n "${CI:-}" ] && exit 1
  exit 77
fi
set -- "$dir"/*.deb
[ -f "$1" ] || {
  echo "no packages in $dir: the package test builds them"
  exit 1
}
# lintian refuses to run as root unless told it may.
out=$(lintian -i -I --pedantic --allow-root "$@" 2>&1)
status=$?
[ -z "$out" ] || printf '%s\n' "$out"
if [ $status -ne 0 ] || printf '%s\n' "$out" | grep -q -E '^[EWIPX]:'; then
  echo "lintian: status $status, tags above"
  exit 1
fi
echo "lintian: clean ($(basename -a "$@" | tr '\n' ' '))"
