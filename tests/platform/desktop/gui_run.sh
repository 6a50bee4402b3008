#!/bin/sh
# Runs one test program on its own X server and its own D-Bus session bus, so
# that GUI tests work from a plain `ctest`, in parallel. Xvfb picks a free
# display number itself (-displayfd), which avoids the display-number race
# that parallel `xvfb-run -a` runs have.
#
# A server that dies before it names its display is started again: servers
# starting at the same moment can trip over each other (the compiled keymap
# they all write to one file, lock files judged across PID namespaces).
dir=$(mktemp -d)
attempt=1
while :; do
  : >"$dir/display"
  Xvfb -displayfd 3 -screen 0 1600x1200x24 -nolisten tcp 3>"$dir/display" 2>"$dir/xvfb.log" &
  server=$!
  while ! grep -q '^[0-9][0-9]*$' "$dir/display" 2>/dev/null; do
    kill -0 "$server" 2>/dev/null || break
    sleep 0.05
  done
  grep -q '^[0-9][0-9]*$' "$dir/display" && break
  if [ "$attempt" -ge 5 ]; then
    cat "$dir/xvfb.log" >&2
    rm -rf "$dir"
    exit 1
  fi
  attempt=$((attempt + 1))
  sleep 0.2
done
DISPLAY=":$(cat "$dir/display")"
export DISPLAY
unset WAYLAND_DISPLAY
dbus-run-session -- "$@"
status=$?
kill "$server" 2>/dev/null
wait "$server" 2>/dev/null
rm -rf "$dir"
exit "$status"
