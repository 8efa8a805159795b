#!/bin/sh
# Checks the manual pages with mandoc's linter: any warning fails.
# Usage: man_lint_test.sh PAGE...
if ! command -v mandoc >/dev/null 2>&1; then
  echo "mandoc is not installed (Debian: mandoc): manual pages not checked"
  exit 77
fi
out=$(mandoc -T lint -W warning "$@" 2>&1)
status=$?
if [ $status -ne 0 ] || [ -n "$out" ]; then
  printf '%s\n' "$out"
  echo "mandoc -T lint: status $status"
  exit 1
fi
