#!/usr/bin/env bash
# Installs what is missing, builds, and starts the application.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

install_packages
configure_and_build "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo
app="$BUILD/app/telvo-os-remote-control"
if [ ! -x "$app" ]; then
  echo "the application is not built yet: nothing to start"
  exit 0
fi
exec "$app" "$@"
