#!/bin/bash
# The main job: installs what is missing, builds the simulator and runs the firmware on
# the virtual board with the built-in demo scene: in a window when DISPLAY is set,
# otherwise headless, writing the demo's screenshots to out/demo/.
#
#   scripts/run.sh [zelvik3-sim options...]
#
# ZELVIK3_BUILD_ROOT moves the build folders (default: build/).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${ZELVIK3_BUILD_ROOT:-$root/build}/host
shots=$root/out/demo

"$root/scripts/setup.sh"

cd "$root"
cmake --preset host -B "$build" >/dev/null
if ! ninja -C "$build" -t query zelvik3-sim >/dev/null 2>&1; then
  echo "run: the build has no zelvik3-sim yet (simulator/ holds no program); nothing to run" >&2
  exit 1
fi
cmake --build "$build" -j2 --target zelvik3-sim
sim=$build/simulator/zelvik3-sim
if [ ! -x "$sim" ]; then
  echo "run: $sim is missing after the build" >&2
  exit 1
fi

if [ -n "${DISPLAY:-}" ]; then
  echo "run: zelvik3-sim --demo in a window (Esc quits)"
  exec "$sim" --demo "$@"
fi

mkdir -p "$shots"
echo "run: no DISPLAY, running headless; screenshots go to $shots"
status=0
"$sim" --demo --headless --shots "$shots" "$@" || status=$?
if [ $status -ne 0 ]; then
  echo "run: zelvik3-sim ended with status $status" >&2
  exit $status
fi
echo "run: screenshots:"
ls -1 "$shots"
