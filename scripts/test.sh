#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the normal build, the
# AddressSanitizer/UndefinedBehaviorSanitizer build, then each fuzz target for
# a short while. Exits non-zero on any failure.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

FUZZ_SECONDS="${TELVO_FUZZ_SECONDS:-10}"
# One input running longer than this is a hang, reported as a failure.
FUZZ_INPUT_SECONDS="${TELVO_FUZZ_INPUT_SECONDS:-5}"
# Set (as CI does) to delete each build once its tests pass, so that only one
# build is on disk at a time.
DROP_BUILDS="${TELVO_DROP_BUILDS:-0}"

# done_with <build dir>: the build has passed; drop it if asked to.
done_with() {
  if [ "$DROP_BUILDS" = 1 ]; then rm -rf "$1"; fi
}

install_packages "$ROOT"/scripts/packages.d/*.txt
install_npm_packages

echo "== normal build"
configure_and_build "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTELVO_TESTS=ON -DTELVO_WERROR=ON
(cd "$BUILD" && ctest --output-on-failure -j "$JOBS" --timeout 600)
done_with "$BUILD"

echo "== sanitizer build"
configure_and_build "$BUILD-asan" -DCMAKE_BUILD_TYPE=Debug -DTELVO_SANITIZE=ON -DTELVO_WERROR=ON
(cd "$BUILD-asan" && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --output-on-failure -j "$JOBS" --timeout 900 -LE "gui|bench")
done_with "$BUILD-asan"

if command -v clang++-16 >/dev/null; then
  echo "== fuzz build"
  CC=clang-16 CXX=clang++-16 configure_and_build "$BUILD-fuzz" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTELVO_FUZZ=ON -DTELVO_WERROR=ON
  for fuzzer in "$BUILD-fuzz"/fuzz/fuzz_*; do
    [ -x "$fuzzer" ] || continue
    name="$(basename "$fuzzer")"
    name="${name#fuzz_}"
    work="$(mktemp -d)"
    if [ -d "$ROOT/fuzz/corpus/$name" ]; then cp -r "$ROOT/fuzz/corpus/$name/." "$work/"; fi
    echo "-- fuzzing $name for ${FUZZ_SECONDS}s, ${FUZZ_INPUT_SECONDS}s at most per input"
    (cd "$work" && "$fuzzer" -max_total_time="$FUZZ_SECONDS" -timeout="$FUZZ_INPUT_SECONDS" -print_final_stats=0 \
      "$work" >"$work.log" 2>&1) || {
      cat "$work.log"
      echo "fuzz target $name failed"
      exit 1
    }
    rm -rf "$work" "$work.log"
  done
  done_with "$BUILD-fuzz"
else
  echo "clang++-16 not found: fuzz targets not run"
fi

echo "all tests passed"
