#!/bin/sh
# Rewrites the golden screenshot references under tests/golden/ref (and the
# walk-through suite's under tests/suite/ref) from what the
# current build draws:
#
#   scripts/update-golden.sh [BUILD_DIR] [TEST_REGEX]
#
# BUILD_DIR defaults to build/host; TEST_REGEX (a ctest -R pattern) to every
# golden test, i.e. every test whose name contains "Golden" or "golden". It builds
# the folder, runs those tests with ZELVIK3_UPDATE_GOLDEN=1, which turns a missing
# or differing reference into a rewritten one, and lists the references that
# changed. Look at them before committing them.
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/host}
regex=${2:-[Gg]olden}

if [ ! -f "$build/CMakeCache.txt" ]; then
  echo "update-golden: $build is not a configured build folder" >&2
  exit 2
fi

cmake --build "$build" -j2
ZELVIK3_UPDATE_GOLDEN=1 ctest --test-dir "$build" -R "$regex" -E '^golden_tool\.' -j2 \
  --output-on-failure
git -C "$root" status --short -- tests/golden/ref tests/suite/ref
