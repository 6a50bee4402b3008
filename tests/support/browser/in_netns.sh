#!/bin/sh
# Runs a command in a network namespace of its own with only loopback up, so
# that a browser (and whatever talks to it: the test, coturn, a page server)
# reaches nothing outside this machine. It also gets a PID namespace of its
# own: when the command ends or is killed, everything it started (a browser
# that outlived its driver, a TURN server) ends with it. Needs root (or
# CAP_SYS_ADMIN).
exec unshare --net --pid --fork --mount-proc --kill-child sh -c 'ip link set lo up && exec "$@"' in_netns "$@"
