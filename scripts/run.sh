#!/bin/bash
# The main job: installs what is missing, builds the simulator and the PC program, and
# runs the firmware on the virtual board with the built-in demo scene: in a window when
# DISPLAY is set, otherwise headless, writing the demo's screenshots to out/demo/.
#
#   scripts/run.sh [zelvik3-sim options...]
#
# With --script FILE the script runs instead of the demo. With --image ELF the flash image
# runs on the Cortex-M3 emulator; the target preset is built first, so that
# build/target/deliverables/Zelvik3.elf is there.
#
# Paths in the arguments are the caller's: the script runs from the caller's folder, and a
# script's shots go to its --shots folder or else the caller's current folder (printed).
#
# ZELVIK3_BUILD_ROOT moves the build folders (default: build/).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build_root=$(realpath -m "${ZELVIK3_BUILD_ROOT:-$root/build}")
build=$build_root/host
shots=$root/out/demo

script="" image="" headless=0 have_shots=0
args=("$@")
for ((i = 0; i < ${#args[@]}; i++)); do
  a=${args[$i]}
  case $a in
    --script) script=${args[$((i + 1))]:-} ;;
    --script=*) script=${a#--script=} ;;
    --image) image=${args[$((i + 1))]:-} ;;
    --image=*) image=${a#--image=} ;;
    --headless) headless=1 ;;
    --shots | --shots=*) have_shots=1 ;;
  esac
done

"$root/scripts/setup.sh"

# The presets live at the root; the rest runs where the caller is.
(cd "$root" && cmake --preset host -B "$build" >/dev/null)
if ! ninja -C "$build" -t query zelvik3-sim >/dev/null 2>&1; then
  echo "run: the build has no zelvik3-sim yet (simulator/ holds no program); nothing to run" >&2
  exit 1
fi
# The simulator and the PC program: the README's next steps use both.
targets=(zelvik3-sim)
if ninja -C "$build" -t query zelvik3-pc >/dev/null 2>&1; then targets+=(zelvik3-pc); fi
cmake --build "$build" -j2 --target "${targets[@]}"
sim=$build/simulator/zelvik3-sim
if [ ! -x "$sim" ]; then
  echo "run: $sim is missing after the build" >&2
  exit 1
fi
if [ -x "$build/pc/zelvik3-pc" ]; then
  echo "run: the PC program is $build/pc/zelvik3-pc"
fi

if [ -n "$image" ]; then
  echo "run: building the flash image (target preset)"
  (cd "$root" && cmake --preset target -B "$build_root/target" >/dev/null)
  cmake --build "$build_root/target" -j2
  if [ ! -r "$image" ]; then
    echo "run: the flash image $image is not there; the target build writes" >&2
    echo "     $build_root/target/deliverables/Zelvik3.elf (cmake --preset target &&" >&2
    echo "     cmake --build --preset target); pass that path to --image" >&2
    exit 1
  fi
fi

# The demo unless a script is given.
scene=(--demo)
[ -n "$script" ] && scene=()
if [ -n "$script" ] && [ $have_shots -eq 0 ]; then
  echo "run: the script's shots go to $(pwd)"
fi

if [ -n "${DISPLAY:-}" ] && [ $headless -eq 0 ]; then
  echo "run: zelvik3-sim ${scene[*]} $* in a window (F1 shows the keys, Esc quits)"
  [ $have_shots -eq 0 ] && echo "run: window screenshots (F12 or S) go to $(pwd)"
  exec "$sim" "${scene[@]}" "$@"
fi

extra=()
[ $headless -eq 0 ] && extra+=(--headless)
if [ -z "$script" ] && [ $have_shots -eq 0 ]; then
  mkdir -p "$shots"
  extra+=(--shots "$shots")
  echo "run: running headless; screenshots go to $shots"
fi
status=0
"$sim" "${scene[@]}" "${extra[@]}" "$@" || status=$?
if [ $status -ne 0 ]; then
  echo "run: zelvik3-sim ended with status $status" >&2
  exit $status
fi
if [ -z "$script" ] && [ $have_shots -eq 0 ]; then
  echo "run: screenshots:"
  ls -1 "$shots"
fi
