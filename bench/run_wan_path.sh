#!/bin/sh
# Runs the WAN-path benchmark (as root: it makes its own loopback-only network
# namespace) and keeps its JSON beside its console table; the console ends
# with every figure as Markdown tables, ours beside Chromium's.
#
#   bench/run_wan_path.sh [build dir] [output dir]
#
# The whole set (two round trips, three losses, the shared bottlenecks)
# takes about 6 to 9 minutes; TELVO_BENCH_QUICK=1 (8 MiB transfers, a 10 s
# limit, a 5 s window, shared entries paced only) about 3. The program's
# settings may be set in the environment as well (see the head of
# bench/wan_goodput.cpp).
set -eu
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$here/build}"
out="${2:-$build/real_path}"
mkdir -p "$out"

if [ "${TELVO_BENCH_QUICK:-0}" = 1 ]; then
  : "${TELVO_BENCH_WAN_BYTES:=8388608}" "${TELVO_BENCH_LIMIT_S:=10}" "${TELVO_BENCH_JOIN_S:=2}"
  : "${TELVO_BENCH_WINDOW_S:=5}" "${TELVO_BENCH_SHARED_UNPACED:=0}"
  export TELVO_BENCH_WAN_BYTES TELVO_BENCH_LIMIT_S TELVO_BENCH_JOIN_S TELVO_BENCH_WINDOW_S TELVO_BENCH_SHARED_UNPACED
fi

cmake --build "$build" --target real_path_carrier bench_wan_goodput

echo "== bench_wan_goodput"
"$build/bench/bench_wan_goodput" --benchmark_out="$out/wan_goodput.json" --benchmark_out_format=json \
  2>&1 | grep -v "dev-shm"
echo "JSON figures in $out"
