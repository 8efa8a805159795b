#!/usr/bin/env bash
# Installs what building and testing need, where it is missing: the one
# list behind `make demo`, `make test`, `make package` and CI.
#
# Usage: tools/setup.sh demo|cluster-demo|bench|test|package|ci
#   demo     build the two programs
#   cluster-demo  that, and redis-server and redis-sentinel
#   bench    that, and Google Benchmark for the micro-benchmarks
#   package  that, and what `make package` runs
#   test     that, and what the tests use
#   ci       that, and clang with its sanitizer and libFuzzer runtimes
#
# Each need is checked by looking for a command or a file, so a machine
# that has everything costs no package manager call. Run as root where
# apt-get exists, this installs the missing packages; otherwise it prints
# the command that would and fails.
set -euo pipefail

mode=${1:-test}
case $mode in
  demo | cluster-demo | bench | package | test | ci) ;;
  *)
    echo "usage: $0 demo|cluster-demo|bench|test|package|ci" >&2
    exit 2
    ;;
esac

missing=()
need_command() { command -v "$1" >/dev/null 2>&1 || missing+=("$2"); }
need_file() {
  local package=$1 file
  shift
  for file in "$@"; do [ -e "$file" ] && return 0; done
  missing+=("$package")
}

need_command cmake cmake
need_command ninja ninja-build
need_command g++ g++
need_command pkg-config pkg-config
need_file libutf8proc-dev /usr/include/utf8proc.h
need_file libhiredis-dev /usr/include/hiredis/hiredis.h
need_file libssl-dev /usr/include/openssl/ssl.h
need_file libicu-dev /usr/include/unicode/uspoof.h
# The metrics' registry and text format (its core library only).
need_file prometheus-cpp-dev /usr/include/prometheus/text_serializer.h

if [ "$mode" = cluster-demo ]; then
  need_command redis-server redis-server
  need_command redis-sentinel redis-sentinel
fi

if [ "$mode" = bench ]; then
  need_file libbenchmark-dev /usr/include/benchmark/benchmark.h
fi

if [ "$mode" != demo ] && [ "$mode" != cluster-demo ] && [ "$mode" != bench ]; then
  # CPack reads each binary's libraries with dpkg-shlibdeps, and needs
  # file(1) to tell which files are binaries.
  need_command dpkg-shlibdeps dpkg-dev
  need_command file file
  # objcopy drops the compiler's note from the installed binaries.
  need_command objcopy binutils
fi

if [ "$mode" = test ] || [ "$mode" = ci ]; then
  need_file libgtest-dev /usr/include/gtest/gtest.h
  need_command tmux tmux
  need_command redis-server redis-server
  # promtool checks the metrics' text format.
  need_command promtool prometheus
  # The failover tests run Sentinels beside a primary and its replica.
  need_command redis-sentinel redis-sentinel
  need_command mandoc mandoc
  # The packages' lint, the unit's checks and exposure, the hardening
  # check, the maintainer scripts tried in a namespace of their own.
  need_command lintian lintian
  need_command systemd-analyze systemd
  need_command readelf binutils
  need_command unshare util-linux
  # A peer that falls silent: packets dropped in a network namespace.
  need_command nft nftables
  # TLS peers nobody here wrote, and the certificates the tests make.
  need_command openssl openssl
  need_command ncat ncat
  # The system's authorities, as a chain no client takes.
  need_file ca-certificates /etc/ssl/certs/ca-certificates.crt
  # A terminal that does not rewrap rows, for the input line's tests.
  need_file python3-pyte /usr/lib/python3/dist-packages/pyte/__init__.py
fi

if [ "$mode" = ci ]; then
  fuzz_probe='extern "C" int LLVMFuzzerTestOneInput(const char*, long) { return 0; }'
  if ! command -v clang++ >/dev/null 2>&1; then
    missing+=(clang libclang-rt-dev)
  elif ! echo "$fuzz_probe" |
    clang++ -x c++ -fsanitize=fuzzer - -o /dev/null 2>/dev/null; then
    missing+=(libclang-rt-dev)
  fi
fi

[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null 2>&1; then
  echo "setup: installing ${missing[*]}" >&2
  apt-get update -qq >&2
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >&2
  exit 0
fi

echo "setup: missing ${missing[*]}. On Debian or Ubuntu, run:" >&2
echo "  sudo apt-get install ${missing[*]}" >&2
exit 1
