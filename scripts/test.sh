#!/bin/bash
# The test command: installs what is missing, then runs the CMake workflow
# (configure, build, test) of the presets host (the firmware on the virtual
# board, tools, tests), host-asan (the same under AddressSanitizer and
# UndefinedBehaviorSanitizer), target (the flash image with its budget,
# vector-table and link checks) and web (the WebAssembly build and its page in
# headless Chromium, held against the host build's simulator). Stops at the
# first failure. Jobs and time-outs are the presets' (CMakePresets.json).
#
#   scripts/test.sh [PRESET...]     default: host host-asan target web
#
# Under the sanitizers the whole-simulator scenarios are neither built nor run
# unless asked for (ZELVIK3_FULL_ASAN=1, the host-asan-full preset): they take
# minutes each there, and the host preset runs them all; the sanitizers still
# see every unit, model, fuzz and soak test.
# ZELVIK3_BUILD_ROOT moves the build folders (default: build/, one folder per preset).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build_root=${ZELVIK3_BUILD_ROOT:-$root/build}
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
    host | target | web) flow=$preset ;;
    host-asan) if [ "${ZELVIK3_FULL_ASAN:-0}" = 1 ]; then flow=host-asan-full; else flow=host-asan; fi ;;
    *) fail "unknown preset '$preset' (host, host-asan, target, web)" ;;
  esac
  t0=$SECONDS
  if [ "$build_root" = "$root/build" ]; then
    echo "== $preset: cmake --workflow --preset $flow"
    cmake --workflow --preset "$flow" ||
      fail "$preset: the $flow workflow (details above; rerun with ctest --preset $flow)"
  else
    # A workflow builds in its preset's folder; elsewhere the same steps by hand,
    # the tests still with the preset's jobs and time-outs.
    dir=$build_root/$preset
    configure=()
    if [ "$preset" = web ]; then configure=("-DZELVIK3_NATIVE_SIM=$build_root/host/simulator/zelvik3-sim"); fi
    echo "== $preset: configure, build and test $flow in $dir"
    cmake --preset "$flow" -B "$dir" "${configure[@]}" >/dev/null || fail "$preset: configure"
    cmake --build "$dir" -j2 || fail "$preset: build"
    ctest --preset "$flow" --test-dir "$dir" ||
      fail "$preset: tests (details above; rerun with ctest --preset $flow --test-dir $dir)"
  fi
  summary="$summary $preset ($((SECONDS - t0)) s)"
done

echo
echo "test: all passed in $((SECONDS - started)) s:$summary"
