#!/bin/sh
# `make uninstall`: removes every file that the installs listed in RECORD
# put in place, then the folders they created, deepest first, where
# nothing else has come to live in them. The record goes once all is
# removed; what could not be is kept in it for another try.
# Usage: uninstall.sh RECORD
set -u
record=$1
if [ ! -f "$record" ]; then
  echo "nothing installed from $(dirname "$record")"
  exit 1
fi
left=$(mktemp) || exit 1
trap 'rm -f "$left"' EXIT

sed -n 's/^F //p' "$record" | sort -u | while IFS= read -r file; do
  if [ -e "$file" ] || [ -L "$file" ]; then
    if rm -f -- "$file"; then
      echo "removed $file"
    else
      echo "F $file" >>"$left"
    fi
  fi
done
# Longer paths first: a folder's subfolders go before it.
sed -n 's/^D //p' "$record" | sort -u | awk '{ print length($0) " " $0 }' |
  sort -rn | cut -d' ' -f2- | while IFS= read -r dir; do
  if [ -d "$dir" ]; then
    if rmdir -- "$dir" 2>/dev/null; then
      echo "removed $dir/"
    elif [ -z "$(ls -A -- "$dir" 2>/dev/null)" ]; then
      echo "D $dir" >>"$left"  # empty, yet not removed: try again later
    fi
  fi
done

if [ -s "$left" ]; then
  cp "$left" "$record"
  echo "not removed:"
  sed 's/^[FD] /  /' "$left"
  exit 1
fi
rm -f "$record"
