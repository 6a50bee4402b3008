#!/bin/sh
# Runs the real-path benchmarks one after another (as root: each makes its own
# loopback-only network namespace, where it sets silent loss with nftables)
# and keeps each one's JSON beside its console table.
#
#   bench/carrier/run_real_path.sh [build dir] [output dir]
#
# Quick run: TELVO_BENCH_QUICK=1 (smaller counts). Any of the programs'
# settings may be set in the environment as well (see the head of each
# bench/carrier/*.cpp): TELVO_BENCH_LOSSES, TELVO_BENCH_BYTES, TELVO_BENCH_RUNS,
# TELVO_BENCH_LIMIT_S, TELVO_BENCH_BROWSER_BYTES, TELVO_BENCH_OPENS,
# TELVO_BENCH_OPEN_LOSS, TELVO_BENCH_ROUND_TRIPS, TELVO_BENCH_RTT_LOSSES,
# TELVO_BENCH_MOVES, TELVO_BENCH_MOVE_LOSSES;
# TELVO_BENCH_DELAY_MS, TELVO_BENCH_REORDER and TELVO_BENCH_RATE_MBIT send
# every path through the tests' UDP relay with that one-way delay, reordering
# chance and per-way rate.
set -eu
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="${1:-$root/build}"
out="${2:-$build/real_path}"
mkdir -p "$out"

if [ "${TELVO_BENCH_QUICK:-0}" = 1 ]; then
  : "${TELVO_BENCH_BYTES:=2097152}" "${TELVO_BENCH_BROWSER_BYTES:=8388608}"
  : "${TELVO_BENCH_OPENS:=20}" "${TELVO_BENCH_ROUND_TRIPS:=200}" "${TELVO_BENCH_MOVES:=250}"
  export TELVO_BENCH_BYTES TELVO_BENCH_BROWSER_BYTES TELVO_BENCH_OPENS TELVO_BENCH_ROUND_TRIPS TELVO_BENCH_MOVES
fi

cmake --build "$build" --target real_path_carrier bench_lossy_goodput bench_browser_paced bench_lossy_open \
  bench_input_round_trip bench_moves_beside_file

for bench in lossy_goodput browser_paced lossy_open input_round_trip moves_beside_file; do
  echo "== bench_$bench"
  "$build/bench/bench_$bench" --benchmark_out="$out/$bench.json" --benchmark_out_format=json \
    2>&1 | grep -v "dev-shm"
done
echo "JSON figures in $out"
