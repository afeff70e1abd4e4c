#!/bin/bash
# The long soak: the native firmware under AddressSanitizer and UndefinedBehaviorSanitizer,
# random keys and changing signals for MINUTES of virtual time (default 60), watched for
# crashes, device-model complaints, hangs and foreign pixels in open windows. Builds the
# host-asan preset when zelvik3-soak is missing or out of date.
#
#   scripts/soak.sh [MINUTES] [SEED]
#
# ZELVIK3_SOAK_SHARDS=N splits the minutes over N runs side by side with the seeds SEED to
# SEED+N-1 (the sanitizers run about five times slower than the plain build; zelvik3-soak
# --shards N does the splitting and the merging). Each run's log and, on a fault, the panel
# as soak-fault.png go to out/soak/seed-S/. The exit status is 0 only when every run passed.
# ZELVIK3_BUILD_ROOT moves the build folders (default: build/); ZELVIK3_SOAK_BUILD names the
# host-asan build folder itself.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${ZELVIK3_SOAK_BUILD:-${ZELVIK3_BUILD_ROOT:-$root/build}/host-asan}
minutes=${1:-60}
seed=${2:-1}
shards=${ZELVIK3_SOAK_SHARDS:-1}

case $minutes in '' | *[!0-9.]* | *.*.*) echo "soak: MINUTES must be a number, not '$minutes'" >&2; exit 2 ;; esac
case $seed in '' | *[!0-9]*) echo "soak: SEED must be an unsigned integer, not '$seed'" >&2; exit 2 ;; esac
case $shards in '' | *[!0-9]* | 0) echo "soak: ZELVIK3_SOAK_SHARDS must be a positive integer, not '$shards'" >&2; exit 2 ;; esac

"$root/scripts/setup.sh"
cd "$root"
cmake --preset host-asan -B "$build" >/dev/null
cmake --build "$build" -j2 --target zelvik3-soak
soak=$build/tests/soak/zelvik3-soak

out=$root/out/soak
mkdir -p "$out"
started=$SECONDS
if [ "$shards" -eq 1 ]; then
  echo "soak: $minutes virtual minutes from seed $seed; log in $out/seed-$seed"
  dir=$out/seed-$seed
  mkdir -p "$dir"
  set +e
  "$soak" --minutes "$minutes" --seed "$seed" --shots "$dir" 2>&1 | tee "$dir/soak.log"
  status=${PIPESTATUS[0]}
  set -e
  echo "soak: done in $((SECONDS - started)) s of wall time (exit status $status)"
  exit "$status"
fi
# The program shares the minutes among its runs and merges what they reached.
echo "soak: $minutes virtual minutes as $shards runs from seed $seed; logs in $out"
exec "$soak" --minutes "$minutes" --seed "$seed" --shards "$shards" --shots "$out"
