#!/usr/bin/env bash
# The real application on a virtual display: its window, the wipe of an
# accepted link from its command line, the hand-over of a second launch,
# the end of the process with its window, and the start without a display.
set -u
app="$1"
close_window="$2"
fail() { echo "FAIL: $*"; kill "$pid" 2>/dev/null; exit 1; }

"$app" "telvo-remote://example.org#abc123" >/tmp/telvo-app-test.$$.log 2>&1 &
pid=$!
wid=""
for _ in $(seq 1 200); do
  wid=$(xdotool search --name "^Telvo OS Remote Control$" 2>/dev/null | head -1)
  [ -n "$wid" ] && break
  sleep 0.05
done
[ -n "$wid" ] || fail "no window titled 'Telvo OS Remote Control'"

info=$(xwininfo -id "$wid")
grep -q "Width: 1180" <<<"$info" || fail "width: $info"
grep -q "Height: 760" <<<"$info" || fail "height: $info"
xprop -id "$wid" WM_NORMAL_HINTS | grep -q "minimum size: 360 by 480" || fail "minimum size"

# The accepted link is gone from the command line; the program name stays.
cmdline=$(tr '\0' '\n' </proc/$pid/cmdline | grep -v '^$')
[ "$cmdline" = "$app" ] || fail "command line still shows: $cmdline"

# A second launch hands over and ends with 0, without a window of its own.
start=$(date +%s%N)
"$app" "https://example.org#zzz" || fail "second launch ended with $?"
windows=$(xdotool search --name "^Telvo OS Remote Control$" | wc -l)
[ "$windows" -eq 1 ] || fail "$windows windows after the second launch"
echo "second launch handed over in $(( ($(date +%s%N) - start) / 1000000 )) ms"

"$close_window" "$wid"
for _ in $(seq 1 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.05; done
kill -0 "$pid" 2>/dev/null && fail "still running after its window closed"
wait "$pid"
status=$?
[ "$status" -eq 0 ] || fail "ended with status $status"

# Without a display the toolkit cannot start.
out=$(env -u DISPLAY -u WAYLAND_DISPLAY "$app" 2>&1)
status=$?
[ "$status" -ne 0 ] || fail "started without a display"
grep -q "Failed to initialize gtk backend!" <<<"$out" || fail "no-display message: $out"
echo "PASS"
