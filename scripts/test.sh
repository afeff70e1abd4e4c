#!/bin/bash
# The test command: installs what is missing, then configures, builds and tests the
# presets host (the firmware on the virtual board, tools, tests), host-asan (the same
# under AddressSanitizer and UndefinedBehaviorSanitizer), target (the flash image
# with its budget, vector-table and link checks) and web (the WebAssembly build and
# its page in headless Chromium, held against the host build's simulator). Stops at
# the first failure.
#
#   scripts/test.sh [PRESET...]     default: host host-asan target web
#
# ZELVIK3_BUILD_ROOT moves the build folders (default: build/, one folder per preset).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build_root=${ZELVIK3_BUILD_ROOT:-$root/build}
jobs=2
presets=("$@")
if [ ${#presets[@]} -eq 0 ]; then
  presets=(host host-asan target web)
fi

started=$SECONDS
summary=""

fail() {
  echo >&2
  echo "test: FAILED: $1" >&2
  echo "test: after $((SECONDS - started)) s; passed so far:${summary:- nothing}" >&2
  exit 1
}

"$root/scripts/setup.sh" || fail "setup (installing the Debian packages)"

cd "$root"
for preset in "${presets[@]}"; do
  case $preset in
    host) timeout=600 ;;
    host-asan) timeout=900 ;;
    target) timeout=120 ;;
    web) timeout=300 ;;
    *) fail "unknown preset '$preset' (host, host-asan, target, web)" ;;
  esac
  dir=$build_root/$preset
  t0=$SECONDS
  echo "== $preset: configure ($dir)"
  # Under the sanitizers the whole-simulator scenarios are neither built nor run
  # unless asked for (ZELVIK3_FULL_ASAN=1): they take minutes each there, and
  # the host preset runs them all; the sanitizers still see every unit, model,
  # fuzz and soak test.
  configure=()
  if [ "$preset" = host-asan ]; then
    if [ "${ZELVIK3_FULL_ASAN:-0}" = 1 ]; then configure=(-DZELVIK3_SKIP=bench); else configure=("-DZELVIK3_SKIP=bench;scenario;suite"); fi
  fi
  # The page's canvas is held against the native simulator's shots.
  if [ "$preset" = web ]; then configure=("-DZELVIK3_NATIVE_SIM=$build_root/host/simulator/zelvik3-sim"); fi
  cmake --preset "$preset" -B "$dir" "${configure[@]}" >/dev/null || fail "$preset: configure"
  echo "== $preset: build"
  cmake --build "$dir" -j"$jobs" || fail "$preset: build"
  # The host stage's pty, window and PC program tests run the simulator paced
  # to the wall clock and sleep most of their time: one test more than cores
  # keeps both cores busy meanwhile.
  test_jobs=$jobs
  if [ "$preset" = host ]; then test_jobs=$((jobs + 1)); fi
  echo "== $preset: test (ctest -j$test_jobs)"
  exclude=()
  if [ "$preset" = host-asan ] && [ "${ZELVIK3_FULL_ASAN:-0}" != 1 ]; then exclude=(-LE scenario); fi
  ctest --test-dir "$dir" -j"$test_jobs" --output-on-failure --timeout "$timeout" "${exclude[@]}" ||
    fail "$preset: tests (details above; rerun with ctest --test-dir $dir --output-on-failure)"
  summary="$summary $preset ($((SECONDS - t0)) s)"
done

echo
echo "test: all passed in $((SECONDS - started)) s:$summary"
