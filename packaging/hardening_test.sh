#!/bin/sh
# Checks that programs are built hardened: position-independent, with
# relocations read-only and bound at start (RELRO, BIND_NOW), stack
# canaries, and, where FORTIFY is "fortify", the checked (_chk) variants
# of the C library's buffer functions.
# Usage: hardening_test.sh fortify|no-fortify PROGRAM...
set -u
fortify=$1
shift
if ! command -v readelf >/dev/null 2>&1; then
  echo "readelf is not installed (Debian: binutils): hardening not checked"
  [ -n "${CI:-}" ] && exit 1
  exit 77
fi
status=0
for program in "$@"; do
  name=$(basename "$program")
  problems=""
  header=$(readelf -h -W "$program") && dynamic=$(readelf -d -W "$program") &&
    segments=$(readelf -l -W "$program") &&
    symbols=$(readelf --dyn-syms -W "$program") || exit 1
  echo "$header" | grep -q 'Type: *DYN' || problems="$problems not-PIE"
  echo "$dynamic" | grep -q 'FLAGS_1.*PIE' || problems="$problems no-PIE-flag"
  echo "$dynamic" | grep -q -E 'BIND_NOW|FLAGS_1.* NOW' ||
    problems="$problems no-BIND_NOW"
  echo "$segments" | grep -q GNU_RELRO || problems="$problems no-RELRO"
  echo "$symbols" | grep -q __stack_chk_fail ||
    problems="$problems no-stack-protector"
  checked=$(echo "$symbols" | grep -o -E '__[a-z_]+_chk\b' | sort -u |
    tr '\n' ' ')
  if [ "$fortify" = fortify ] && [ -z "$checked" ]; then
    problems="$problems no-_chk-functions"
  fi
  if [ -n "$problems" ]; then
    echo "$name:$problems"
    status=1
  else
    echo "$name: PIE, RELRO, BIND_NOW, stack protector; checked: $checked"
  fi
done
exit $status
