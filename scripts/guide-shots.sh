#!/bin/bash
# Regenerates the user guide's pictures: runs every tour scene
# tests/suite/scenes/guide_*.txt through zelvik3-sim (headless) and writes
# docs/img/SCENE/SHOT.png, SCENE being the scene's name without "guide_".
#
#   scripts/guide-shots.sh [SCENE...]     e.g. scripts/guide-shots.sh menus trigger
#
# Builds zelvik3-sim in the host preset first when it is missing or stale
# (`cmake --build build/host --target guide-shots` does the same from CMake).
# ZELVIK3_BUILD_ROOT moves the build folders (default: build/); ZELVIK3_SIM
# names a zelvik3-sim to use as it is, without building; ZELVIK3_GUIDE_IMG
# writes the pictures to another folder than docs/img. Two scenes run
# at a time; a scene that fails stops the script with its name and message and
# leaves that scene's old pictures in place. Pictures a scene does not draw
# (the PC program's in docs/img/pc) are kept and listed. The host tests'
# GuidePictures.* run this into a temporary folder and fail on a stale picture.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${ZELVIK3_BUILD_ROOT:-$root/build}/host
scenes_dir=$root/tests/suite/scenes
img=${ZELVIK3_GUIDE_IMG:-$root/docs/img}

if [ $# -gt 0 ]; then
  scenes=()
  for name in "$@"; do
    f=$scenes_dir/guide_${name#guide_}
    f=${f%.txt}.txt
    if [ ! -f "$f" ]; then
      echo "guide-shots: no scene $f" >&2
      exit 2
    fi
    scenes+=("$f")
  done
else
  scenes=("$scenes_dir"/guide_*.txt)
  if [ ! -f "${scenes[0]}" ]; then
    echo "guide-shots: no tour scenes in $scenes_dir" >&2
    exit 2
  fi
fi

cd "$root"
sim=${ZELVIK3_SIM:-}
if [ -z "$sim" ]; then
  if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake --preset host -B "$build" >/dev/null
  fi
  cmake --build "$build" -j2 --target zelvik3-sim >/dev/null
  sim=$build/simulator/zelvik3-sim
fi
if [ ! -x "$sim" ]; then
  echo "guide-shots: $sim is not a program" >&2
  exit 2
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

run_scene() {
  local scene=$1 name out
  name=$(basename "$scene" .txt)
  name=${name#guide_}
  out=$work/$name
  mkdir -p "$out"
  if ! "$sim" --headless --blank-eeprom --script "$scene" --shots "$out" >"$out.log" 2>&1; then
    echo "guide-shots: scene $name failed:" >&2
    cat "$out.log" >&2
    return 1
  fi
  # The scene's shots replace theirs; other pictures in the folder (the PC
  # program's, in pc/) stay, and are listed so that a shot renamed in the
  # scene, whose old file stays too, is seen.
  mkdir -p "$img/$name"
  local others="" f
  for f in "$img/$name"/*; do
    [ -e "$f" ] || continue
    [ -e "$out/$(basename "$f")" ] || others="$others $(basename "$f")"
  done
  local drawn
  drawn=$(cd "$out" && ls | tr '\n' ' ')
  if [ -n "$drawn" ]; then mv -f "$out"/* "$img/$name"/; fi
  echo "guide-shots: $name: $drawn"
  if [ -n "$others" ]; then echo "guide-shots: $name: not drawn by the scene, left in place:$others"; fi
}

pids=()
status=0
for scene in "${scenes[@]}"; do
  run_scene "$scene" &
  pids+=($!)
  if [ ${#pids[@]} -ge 2 ]; then
    wait "${pids[0]}" || status=1
    pids=("${pids[@]:1}")
  fi
done
for pid in "${pids[@]}"; do wait "$pid" || status=1; done
exit $status
