#!/usr/bin/env bash
# Installs what the application needs (scripts/packages.d/run.txt) when it is
# missing, builds the application alone, and starts it.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

install_packages "$ROOT/scripts/packages.d/run.txt"
# A build folder of its own leaves out the tests (their packages may be
# missing); one that test.sh made keeps them, and only the application is built.
if [ -f "$BUILD/CMakeCache.txt" ]; then
  configure "$BUILD"
else
  configure "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTELVO_TESTS=OFF
fi
cmake --build "$BUILD" -j "$JOBS" --target telvo-os-remote-control
exec "$BUILD/app/telvo-os-remote-control" "$@"
