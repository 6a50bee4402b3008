#!/bin/sh
# Runs a command in a network namespace of its own with only loopback up, so
# that a browser (and whatever talks to it: the test, coturn, a page server)
# reaches nothing outside this machine. Needs root (or CAP_SYS_ADMIN).
exec unshare -n sh -c 'ip link set lo up && exec "$@"' in_netns "$@"
