#!/usr/bin/env bash
# `make bench`: builds the programs and the harnesses in a Release build of
# their own, then prints the machine and the figures as plain text.
# `bench/run.sh client` runs only the client's figures, `bench/run.sh load`
# (`make bench-load`) only the server under load; no argument runs both.
#
#   BENCH_GIB=1         stream size per throughput run (fractions work)
#   BENCH_REPS=7        repetitions of the throughput and word runs
#   BENCH_START_REPS=21 repetitions of the start-up runs
#   BENCH_WORDS=20000   words in the public chat script
#   BENCH_MICRO=1       0 leaves out the micro-benchmarks
#   BENCH_TERM_MIB=64   server text per run at a terminal
#   BENCH_BASELINE=     another chat-client binary to measure alongside
#   BENCH_LOAD_SECONDS=4    length of each measured load phase
#   BENCH_LOAD_PACED=20000  deliveries per second offered when paced
#   BENCH_LOAD_IDLE=10000   idle connections held by one node (the scale
#                           case after it: chat-load -scale, -scale-tls)
#   BENCH_LOAD_ARGS=        more chat-load options (chat-load -h lists them)
#   BENCH_BUILD=build-bench
set -euo pipefail
cd "$(dirname "$0")/.."

parts=${1:-client,load}
case ",$parts," in *,client,*) client_part=1 ;; *) client_part=0 ;; esac
case ",$parts," in *,load,*) load_part=1 ;; *) load_part=0 ;; esac

build=${BENCH_BUILD:-build-bench}
gib=${BENCH_GIB:-1}
reps=${BENCH_REPS:-7}
start_reps=${BENCH_START_REPS:-21}
words=${BENCH_WORDS:-20000}
micro=${BENCH_MICRO:-1}

# The programs compared with: installed where we may, left out otherwise.
missing=()
if [ "$client_part" = 1 ]; then
  command -v nc >/dev/null || missing+=(netcat-openbsd)
  command -v socat >/dev/null || missing+=(socat)
  # The stream over TLS: ncat --ssl beside the client.
  command -v ncat >/dev/null || missing+=(ncat)
fi
if [ "$load_part" = 1 ]; then
  [ "$client_part" = 1 ] || command -v ncat >/dev/null || missing+=(ncat)
  command -v redis-server >/dev/null || missing+=(redis-server)
fi
if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null; then
    echo "installing ${missing[*]}" >&2
    apt-get update -qq >&2 &&
      DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >&2 ||
      echo "could not install ${missing[*]}: left out" >&2
  else
    echo "not root: ${missing[*]} not installed, left out" >&2
  fi
fi

# Google Benchmark for the micro-benchmarks, installed as tools/setup.sh
# installs what the build needs; without it they are left out.
if [ "$client_part" = 1 ] && [ "$micro" != 0 ]; then
  bash tools/setup.sh bench ||
    echo "Google Benchmark missing: the micro-benchmarks left out" >&2
fi

generator=()
command -v ninja >/dev/null && generator=(-G Ninja)
cmake -S . -B "$build" "${generator[@]}" -DCMAKE_BUILD_TYPE=Release \
  -DCHAT_BENCH=ON -DCHAT_WERROR=OFF >/dev/null
targets=(chat-client chat-bench)
[ "$client_part" = 1 ] && targets+=(chat-terminal-bench)
if [ "$client_part" = 1 ] && [ "$micro" != 0 ] &&
  grep -q '^benchmark_DIR:PATH=/' "$build/CMakeCache.txt"; then
  targets+=(chat-microbench)
fi
[ "$load_part" = 1 ] && targets+=(chat-server chat-load)
cmake --build "$build" --target "${targets[@]}" >&2

mib=$(awk -v g="$gib" 'BEGIN { m = int(g * 1024); print (m < 1 ? 1 : m) }')
client="$build/chat-client"
cpu=$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1)
# shellcheck disable=SC1091
os=$(. /etc/os-release 2>/dev/null && echo "${PRETTY_NAME:-}")
cxx=$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' "$build/CMakeCache.txt")

echo "chat-client benchmarks, $(date -u '+%Y-%m-%d %H:%M UTC')"
echo "machine:  ${cpu:-unknown CPU}, $(nproc) cores, $(awk '/MemTotal/ {printf "%.0f GiB", $2 / 1048576}' /proc/meminfo), Linux $(uname -r)${os:+, $os}"
echo "build:    Release, $("$cxx" --version | head -n 1), $(stat -c %s "$client") bytes;" \
  "links $(ldd "$client" | awk '$1 ~ /^lib/ {print $1}' | paste -sd ' ')"
nc_version=none
if command -v nc >/dev/null; then nc_version=$( (nc -h 2>&1 || true) | head -n 1); fi
socat_version=none
if command -v socat >/dev/null; then
  socat_version=$( (socat -V 2>/dev/null || true) | sed -n 's/^socat version \([^ ]*\).*/\1/p')
fi
echo "nc:       $nc_version"
echo "socat:    $socat_version"
ncat_version=none
if command -v ncat >/dev/null; then ncat_version=$(ncat --version 2>&1 | head -n 1); fi
redis_version=none
if command -v redis-server >/dev/null; then
  redis_version=$(redis-server --version | sed -n 's/.* v=\([^ ]*\).*/\1/p')
fi
echo "ncat:     $ncat_version"
echo "redis:    $redis_version"
echo "load:     $(cut -d ' ' -f 1-3 /proc/loadavg) at the start (other work shares the machine)"

if [ "$client_part" = 1 ]; then
  "$build/bench/chat-bench" -client "$client" -mib "$mib" -reps "$reps" \
    -start_reps "$start_reps" -words "$words" -baseline "${BENCH_BASELINE:-}"

  "$build/bench/chat-terminal-bench" -client "$client" \
    -mib "${BENCH_TERM_MIB:-64}" -reps "$reps"

  if [ -x "$build/bench/chat-microbench" ] && [ "$micro" != 0 ]; then
    echo
    echo "Micro-benchmarks (Google Benchmark)"
    "$build/bench/chat-microbench" --benchmark_min_time=0.2 --benchmark_color=false 2>/dev/null
  fi
fi

if [ "$load_part" = 1 ]; then
  echo
  echo "chat-server under load (logs in $build/load-logs)"
  mkdir -p "$build/load-logs"
  # shellcheck disable=SC2086
  "$build/bench/chat-load" -server "$build/chat-server" -logs "$build/load-logs" \
    -seconds "${BENCH_LOAD_SECONDS:-4}" -paced "${BENCH_LOAD_PACED:-20000}" \
    -idle "${BENCH_LOAD_IDLE:-10000}" ${BENCH_LOAD_ARGS:-}
fi
echo
echo "load:     $(cut -d ' ' -f 1-3 /proc/loadavg) at the end"
