#!/usr/bin/env bash
# The process ends when its window closes, also while a carrier_open still
# waits on a name lookup that never ends; a later launch with a link then
# starts an instance of its own rather than handing the link to a process
# without a window.
# Usage: exit_test.sh <slow open probe> <executable> <close_window helper>
set -uo pipefail
probe="$1"
exe="$2"
close_window="$3"
title="Telvo OS Remote Control"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
work="$(mktemp -d)"
pids=()
trap 'for p in "${pids[@]}"; do kill -9 "$p" 2>/dev/null; done; rm -rf "$work"' EXIT

"$probe" >"$work/probe.out" 2>"$work/probe.err" &
probe_pid=$!
pids+=("$probe_pid")
for _ in $(seq 1 300); do
  grep -q lookup "$work/probe.out" && break
  kill -0 "$probe_pid" 2>/dev/null || break
  sleep 0.1
done
grep -q lookup "$work/probe.out" || fail "the open's lookup never began: $(cat "$work/probe.err")"

# The lookup never ends, so only an exit that waits for nothing comes in time.
for _ in $(seq 1 100); do
  kill -0 "$probe_pid" 2>/dev/null || break
  sleep 0.1
done
if kill -0 "$probe_pid" 2>/dev/null; then
  fail "process still runs 10 s after its window closed during an open"
else
  wait "$probe_pid"
  status=$?
  [ "$status" -eq 0 ] || fail "process ended with status $status after its window closed"
fi

"$exe" "telvo-remote://after.example#A1" >"$work/later.out" 2>&1 &
later_pid=$!
pids+=("$later_pid")
shown=""
for _ in $(seq 1 200); do
  shown="$(xwininfo -root -tree | grep -F "\"$title\"")"
  [ -n "$shown" ] && break
  kill -0 "$later_pid" 2>/dev/null || break
  sleep 0.1
done
[ -n "$shown" ] || fail "a later launch showed no window of its own"
"$close_window" "$title" >/dev/null 2>&1
for _ in $(seq 1 100); do
  kill -0 "$later_pid" 2>/dev/null || break
  sleep 0.1
done
kill -0 "$later_pid" 2>/dev/null && fail "the later launch still runs after its window closed"

[ "$failures" -eq 0 ] && echo "exit checks passed"
exit "$failures"
