#!/bin/bash
# The long soak: the native firmware under AddressSanitizer and UndefinedBehaviorSanitizer,
# random keys and changing signals for MINUTES of virtual time (default 60), watched for
# crashes, device-model complaints, hangs and foreign pixels in open windows. Builds the
# host-asan preset when zelvik3-soak is missing or out of date.
#
#   scripts/soak.sh [MINUTES] [SEED]
#
# ZELVIK3_SOAK_SHARDS=N splits the minutes over N runs side by side with the seeds SEED to
# SEED+N-1 (the sanitizers run about five times slower than the plain build). Each run's
# log and, on a fault, the panel as soak-fault.png go to out/soak/seed-S/. The exit status
# is 0 only when every run passed.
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

each=$(awk -v m="$minutes" -v n="$shards" 'BEGIN { printf "%g", m / n }')
out=$root/out/soak
mkdir -p "$out"
echo "soak: $minutes virtual minutes as $shards run(s) of $each from seed $seed; logs in $out"
started=$SECONDS
if [ "$shards" -eq 1 ]; then
  dir=$out/seed-$seed
  mkdir -p "$dir"
  set +e
  "$soak" --minutes "$each" --seed "$seed" --shots "$dir" 2>&1 | tee "$dir/soak.log"
  status=${PIPESTATUS[0]}
  set -e
  echo "soak: done in $((SECONDS - started)) s of wall time (exit status $status)"
  exit "$status"
fi

pids=()
for ((i = 0; i < shards; i++)); do
  s=$((seed + i))
  mkdir -p "$out/seed-$s"
  "$soak" --minutes "$each" --seed "$s" --shots "$out/seed-$s" >"$out/seed-$s/soak.log" 2>&1 &
  pids+=($!)
done

failed=0
for ((i = 0; i < shards; i++)); do
  s=$((seed + i))
  if ! wait "${pids[$i]}"; then failed=$((failed + 1)); fi
  echo "== seed $s"
  sed -n '/^soak: summary/,$p' "$out/seed-$s/soak.log"
  grep -q '^soak: PASSED' "$out/seed-$s/soak.log" || tail -n 20 "$out/seed-$s/soak.log"
done
# What the runs reached together: the bit sets of each category ORed.
cat "$out"/seed-*/soak.log | awk -v first="$seed" -v n="$shards" '
  /^  coverage bits: / {
    sub(/^  coverage bits: /, "")
    k = split($0, parts, ";")
    for (i = 1; i <= k; i++) {
      split(parts[i], kv, "=")
      split(kv[2], vt, "/")
      name = kv[1]
      if (!(name in total)) order[++names] = name
      total[name] = vt[2]
      bits = vt[1]
      for (b = 0; b < vt[2]; b++) {
        if (int(bits / 2 ^ b) % 2 == 1) seen[name, b] = 1
      }
    }
  }
  END {
    line = ""
    for (j = 1; j <= names; j++) {
      name = order[j]
      c = 0
      for (b = 0; b < total[name]; b++) if ((name, b) in seen) c++
      line = line (j > 1 ? ", " : "") name " " c "/" total[name]
    }
    if (names > 0) print "soak: reached by the runs together: " line
  }'
echo "soak: $((shards - failed)) of $shards runs passed in $((SECONDS - started)) s of wall time"
[ "$failed" -eq 0 ]
