#!/usr/bin/env bash
# The real executable under Xvfb and a private session bus: the window, the
# wipe of the accepted link in /proc/<pid>/cmdline, the hand-over of a second
# launch, the end of the process when the window closes, and the stop without
# a display.
# Usage: executable_test.sh <executable> <close_window helper>
set -uo pipefail
exe="$1"
close_window="$2"
title="Telvo OS Remote Control"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
work="$(mktemp -d)"
trap 'kill "$pid" 2>/dev/null; rm -rf "$work"' EXIT

window_ids() { xwininfo -root -tree | grep -F "\"$title\"" | awk '{print $1}'; }

link="telvo-remote://host.example#Code42"
"$exe" --not-a-link "$link" >"$work/out" 2>"$work/err" &
pid=$!
# Generous waits: under a loaded test run WebKit can take many seconds to
# come up and to wind down.
for _ in $(seq 1 600); do
  [ -n "$(window_ids)" ] && break
  sleep 0.1
done
win="$(window_ids | head -1)"
[ -n "$win" ] || fail "no window titled \"$title\""

geometry="$(xwininfo -id "$win" | awk '/Width:/ {w=$2} /Height:/ {h=$2} END {print w "x" h}')"
[ "$geometry" = "1180x760" ] || fail "window is $geometry, not 1180x760"
xprop -id "$win" WM_NORMAL_HINTS | grep -q "minimum size: 360 by 480" || fail "minimum size is not 360 by 480"

{ printf '%s\0--not-a-link\0' "$exe"; head -c ${#link} /dev/zero; printf '\0'; } >"$work/expected"
# The set-up step wipes the link just after the window exists. (cmp -s takes
# the size of a /proc file, always 0, for its length: copy it first.)
for _ in $(seq 1 200); do
  cat "/proc/$pid/cmdline" >"$work/cmdline"
  cmp -s "$work/cmdline" "$work/expected" && break
  sleep 0.1
done
if ! cmp -s "$work/cmdline" "$work/expected"; then
  fail "cmdline not wiped: $(tr '\0' '|' <"$work/cmdline")"
fi

"$exe" "https://second.example/#X1" >"$work/second.out" 2>&1
status=$?
[ "$status" -eq 0 ] || fail "second launch exited $status"
[ "$(window_ids | wc -l)" -eq 1 ] || fail "second launch made a window"
kill -0 "$pid" 2>/dev/null || fail "first instance ended after the hand-over"

"$close_window" "$title" || fail "could not ask the window to close"
for _ in $(seq 1 300); do
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
if kill -0 "$pid" 2>/dev/null; then
  fail "process still runs after its window closed"
else
  wait "$pid"
  status=$?
  [ "$status" -eq 0 ] || fail "process ended with status $status after its window closed"
fi

env -u DISPLAY -u WAYLAND_DISPLAY "$exe" >"$work/nodisplay.out" 2>"$work/nodisplay.err"
status=$?
[ "$status" -ne 0 ] || fail "started without a display"
grep -q "Failed to initialize gtk backend!" "$work/nodisplay.err" || fail "no gtk backend message: $(cat "$work/nodisplay.err")"

[ "$failures" -eq 0 ] && echo "executable checks passed"
exit "$failures"
