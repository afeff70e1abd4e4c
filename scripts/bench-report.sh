#!/bin/bash
# The benchmark report: builds what it needs (the target image and, in the host
# build, the simulator and the benchmarks), runs the benchmarks and prints one
# markdown table: flash and RAM against their budgets, the stack (largest frame,
# deepest call chain, the emulator's watermark), bus stores per main-loop pass for
# each drawing mode against the floor of the pixels that changed, main-loop passes
# per second on the image scene by scene (with each scene's proof of state and the
# native build's rate beside it), the simulator's speed natively and on the image,
# and the image's flash by section and its biggest symbols. Each row names where its number comes from; a
# number that could not be had says "not available" and why.
#
#   scripts/bench-report.sh [--quick]    --quick: without the image bench (the slow part)
#
# ZELVIK3_BUILD_ROOT moves the build folders (default: build/, one folder per preset).
# Exit status 1 when a tool, a build or a benchmark was missing or failed (the table is
# printed all the same, with the problems below it).
set -uo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build_root=${ZELVIK3_BUILD_ROOT:-$root/build}
host=$build_root/host
target=$build_root/target
jobs=2
quick=0
for arg in "$@"; do
  case $arg in
    --quick) quick=1 ;;
    -h | --help)
      sed -n '2,14p' "$0" | sed 's/^# \{0,1\}//'
      exit 0
      ;;
    *)
      echo "bench-report: unknown argument '$arg' (--quick, --help)" >&2
      exit 2
      ;;
  esac
done

work=$(mktemp -d "${TMPDIR:-/tmp}/zelvik3-bench-report.XXXXXX")
trap 'rm -rf "$work"' EXIT
status=0
problems=()
note() {
  echo "bench-report: $*" >&2
  problems+=("$*")
  status=1
}
have() { command -v "$1" >/dev/null 2>&1; }

for tool in cmake ninja; do
  if ! have "$tool"; then
    echo "bench-report: $tool is missing: run scripts/setup.sh first" >&2
    exit 1
  fi
done

# --- builds -------------------------------------------------------------------------
cd "$root" || exit 1
elf=$target/deliverables/Zelvik3.elf
target_ok=0
if ! have arm-none-eabi-g++; then
  note "arm-none-eabi-g++ is missing (scripts/setup.sh installs it): no target image"
else
  echo "== target: configure and build ($target)" >&2
  if cmake --preset target -B "$target" >"$work/target-configure.log" 2>&1 &&
    cmake --build "$target" -j"$jobs" --target zelvik3_image >"$work/target-build.log" 2>&1; then
    target_ok=1
  else
    cat "$work"/target-*.log | tail -30 >&2
    note "the target build failed (output above)"
    status=1
  fi
fi
[ -f "$elf" ] || elf=""

host_targets=(zelvik3-sim zelvik3_bench_processing zelvik3_bench_lcd)
[ $quick = 1 ] || host_targets+=(zelvik3_bench_image)
echo "== host: configure and build ${host_targets[*]} ($host)" >&2
if cmake --preset host -B "$host" >"$work/host-configure.log" 2>&1; then
  present=()
  for t in "${host_targets[@]}"; do
    if ninja -C "$host" -t query "$t" >/dev/null 2>&1; then
      present+=("$t")
    else
      note "the host build has no target $t"
    fi
  done
  if [ ${#present[@]} -gt 0 ] &&
    ! cmake --build "$host" -j"$jobs" --target "${present[@]}" >"$work/host-build.log" 2>&1; then
    tail -30 "$work/host-build.log" >&2
    note "the host build failed (output above); benchmarks that were built before still run"
    status=1
  fi
else
  tail -30 "$work/host-configure.log" >&2
  note "the host configure failed (output above)"
  status=1
fi

# --- measurements: every number becomes a "report ..." line in $reports -------------
reports=$work/reports.txt
: >"$reports"

bench() { # name binary [args...]: runs a benchmark, keeps its report lines
  local name=$1 bin=$2
  shift 2
  if [ ! -x "$bin" ]; then
    note "$name: $bin is not built"
    return
  fi
  echo "== $name" >&2
  if ! "$bin" "$@" >"$work/$name.txt" 2>&1; then
    note "$name failed (its output: below the table)"
    status=1
    failed_benches+=("$name")
  fi
  grep '^report ' "$work/$name.txt" >>"$reports"
}
failed_benches=()

bench processing "$host/bench/zelvik3_bench_processing"
bench lcd "$host/bench/zelvik3_bench_lcd"
if [ $quick = 1 ]; then
  echo "report image skipped --quick" >>"$reports"
elif [ -n "$elf" ]; then
  bench image "$host/bench/zelvik3_bench_image" "$elf"
fi

# Flash and RAM: the target build's size report, else the ELF's sections.
size_txt=$target/deliverables/Zelvik3.size.txt
size_source=""
if [ $target_ok = 1 ] && [ -f "$size_txt" ]; then
  size_source=${size_txt#"$root/"}
  awk '/^  flash /{print "report size flash_bytes", $2; print "report size flash_budget", $4}
       /^  RAM /{print "report size ram_bytes", $2; print "report size ram_budget", $4}
       /^    data /{print "report size data_bytes", $2}
       /^    bss /{print "report size bss_bytes", $2}
       /^    stack /{print "report size stack_bytes", $2}' "$size_txt" >>"$reports"
elif [ -n "$elf" ] && have arm-none-eabi-size; then
  size_source="arm-none-eabi-size -A Zelvik3.elf"
  arm-none-eabi-size -A "$elf" | awk '
    $1 == ".isr_vector" || $1 == ".text" || $1 == ".init_array" || $1 == ".rodata" { flash += $2 }
    $1 == ".data" { flash += $2; ram += $2; print "report size data_bytes", $2 }
    $1 == ".bss" { ram += $2; print "report size bss_bytes", $2 }
    $1 == ".stack" { ram += $2; print "report size stack_bytes", $2 }
    END { print "report size flash_bytes", flash; print "report size flash_budget 65536"
          print "report size ram_bytes", ram; print "report size ram_budget 20480" }' >>"$reports"
fi

# The deepest call chain, from the .su files and the disassembly.
if [ -n "$elf" ]; then
  missing=""
  for tool in python3 arm-none-eabi-objdump arm-none-eabi-nm c++filt; do have $tool || missing="$missing $tool"; done
  if [ -n "$missing" ]; then
    note "no call-chain estimate: missing$missing"
  elif ! python3 "$root/cmake/stack_chain.py" "$elf" "$target" arm-none-eabi-objdump arm-none-eabi-nm --report \
    >>"$reports" 2>"$work/stack.err"
  then
    note "the call-chain estimate failed: $(tail -1 "$work/stack.err")"
  fi
fi

# The simulator's speed on one fixed script: power-up to the main screen, then the
# scope running with a signal on each channel, 10 s of virtual time in all.
sim=$host/simulator/zelvik3-sim
cat >"$work/speed.script" <<'SCRIPT'
signal a sine 1k 3
signal b square 2.5k 2
wait 10s
SCRIPT
sim_speed() { # name [zelvik3-sim options...]
  local name=$1
  shift
  echo "== simulator speed: $name" >&2
  local t0 t1
  t0=$(date +%s.%N)
  if ! "$sim" --headless --script "$work/speed.script" "$@" >/dev/null 2>"$work/sim-$name.err"; then
    note "zelvik3-sim $* ended with an error: $(tail -1 "$work/sim-$name.err")"
    status=1
    return
  fi
  t1=$(date +%s.%N)
  local virtual
  virtual=$(sed -n 's/^zelvik3-sim: .* (virtual time \([0-9.]*\) s, .*/\1/p' "$work/sim-$name.err" | tail -1)
  if [ -z "$virtual" ]; then
    note "zelvik3-sim $*: no virtual time in its last words"
    return
  fi
  awk -v n="$name" -v v="$virtual" -v a="$t0" -v b="$t1" 'BEGIN {
    printf "report sim %s virtual_s %.3f\nreport sim %s wall_s %.3f\nreport sim %s speed_virtual_per_wall %.2f\n",
           n, v, n, b - a, n, v / (b - a) }' >>"$reports"
}
if [ -x "$sim" ]; then
  sim_speed native
  if [ -n "$elf" ]; then sim_speed image --image "$elf"; fi
else
  note "zelvik3-sim is not built"
fi

# --- the table ----------------------------------------------------------------------
get() { # key words -> the rest of the first report line that starts with them
  local line
  line=$(grep -m1 -F "report $* " "$reports") || return 1
  printf '%s' "${line#"report $* "}"
}
val() { # like get, or "not available"
  get "$@" || printf 'not available'
}
pct() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0 && a ~ /^[0-9.]+$/) printf " (%.1f %%)", 100 * a / b }'; }

row() { printf '| %s | %s | %s | %s |\n' "$@"; }

echo
echo "## Zelvik3 benchmarks ($(git -C "$root" rev-parse --short HEAD 2>/dev/null || echo 'no git'), $(date -u +%Y-%m-%d))"
echo
row "what" "value" "against" "from"
row "---" "---:" "---" "---"

if [ -n "$size_source" ]; then
  f=$(val size flash_bytes) fb=$(val size flash_budget) r=$(val size ram_bytes) rb=$(val size ram_budget)
  row "flash image" "$f B$(pct "$f" "$fb")" "budget $fb B (the part: 65536 B)" "$size_source"
  row "static RAM (data + bss + stack)" "$r B$(pct "$r" "$rb")" "$rb B (20 KiB); data $(val size data_bytes), bss $(val size bss_bytes), stack $(val size stack_bytes)" "$size_source"
else
  row "flash image" "not available" "65536 B (64 KiB)" "no target image"
  row "static RAM" "not available" "20480 B (20 KiB)" "no target image"
fi

stack=$(get size stack_bytes || echo 1024)
if get stack largest_frame_bytes >/dev/null; then
  row "largest stack frame" "$(val stack largest_frame_bytes) B" "$stack B stack; $(val stack largest_frame_function | sed 's/|/\\|/g')" "-fstack-usage .su files of the target build"
  for mode in direct pointers; do
    case $mode in
      direct) what="deepest call chain, direct calls" how=".su frames + bl/b targets in arm-none-eabi-objdump -d; pointer calls not followed" ;;
      pointers) what="deepest call chain, pointer calls followed" how="as above; a call through a pointer may reach any function whose address the image holds (one level): a coarse upper estimate" ;;
    esac
    t=$(val stack $mode thread_bytes) h=$(val stack $mode handler_bytes) total=$(val stack $mode total_bytes)
    row "$what" "$total B" "$stack B stack; thread $t + interrupt $h + 32 exception frame (one level, no nesting)" "$how"
  done
  rec=$(val stack recursive_functions)
  row "recursion (direct calls)" "$rec" "" "the same call graph"
else
  row "largest stack frame" "not available" "$stack B stack" "no .su files or no call-chain tools"
fi
# The deepest of the scenes, whether the bench gives it per scene or once.
watermark=$(awk '$1 == "report" && $2 == "image" && $(NF - 1) == "stack_worst_bytes" {
  if ($NF > w) w = $NF; seen = 1 } END { if (seen) print w }' "$reports")
if [ -n "$watermark" ]; then
  row "stack watermark on the emulator" "$watermark B" "$stack B stack" "zelvik3_bench_image (report image stack_worst_bytes)"
else
  row "stack watermark on the emulator" "not available" "$stack B stack" "zelvik3_bench_image$([ $quick = 1 ] && echo ' (skipped: --quick)')"
fi

proc_src="zelvik3_bench_processing (firmware's drawing, mean of passes 2-12; the capture and read-out once a pass)"
for row in "250ns points:250 ns/div, points" "250ns joined:250 ns/div, joined" \
  "1ms points:1 ms/div, points" "1ms joined:1 ms/div, joined" "1ms minmax:1 ms/div, min/max"; do
  key=${row%%:*} label=${row#*:}
  tb=${key%% *}
  cap=$tb
  [ "$key" = "1ms minmax" ] && cap=1ms_minmax
  trig=$(val processing drawing "$key" trig stores_per_pass)
  free=$(val processing drawing "$key" free stores_per_pass)
  capture=$(val processing capture "$cap" stores)
  total=$(awk -v a="$free" -v b="$capture" 'BEGIN { if (a ~ /^[0-9]+$/ && b ~ /^[0-9]+$/) print a + b; else print "not available" }')
  floor=$(val processing drawing "$key" free floor_stores_per_pass)
  ratio=$(awk -v a="$free" -v b="$floor" 'BEGIN { if (a ~ /^[0-9]+$/ && b ~ /^[0-9]+$/ && b > 0) printf "%.2f", a / b; else print "-" }')
  row "bus stores per main-loop pass, $label" "$total" "free running: drawing $free (floor $floor, $ratio x) + capture and read-out $capture; triggered (same picture) drawing $trig" "$proc_src"
done
row "bus stores, LCD_FillScreen" "$(val lcd fill_screen stores)" "$(val lcd fill_screen pixels) pixels" "zelvik3_bench_lcd"

scenes="250ns_points 250ns_joined 2us_points 20us_points 200us_points 200us_joined 200us_minmax 1ms_points 1ms_joined 1ms_minmax still"
for key in $scenes; do
  label=$(get image "$key" label || echo "$key")
  if get image "$key" passes_per_s >/dev/null; then
    rate=$(val image "$key" passes_per_s) native=$(val image "$key" native_passes_per_s)
    limit=$(val image "$key" capture_limit_per_s)
    share=$(awk -v a="$rate" -v b="$limit" 'BEGIN { if (b > 0 && b < 1000) printf "; %.0f %% of the capture-bound %.1f", 100 * a / b, b }')
    off=$(awk -v a="$rate" -v b="$native" 'BEGIN { if (a > 0 && b > 0) printf "%+.0f %%", 100 * (b - a) / a; else print "-" }')
    row "passes/s at 72 MHz, $label" "$rate (native $native, $off)" "goal: $(val image "$key" goal)$share; a pass: $(val image "$key" cycles_per_pass) cycles, $(val image "$key" bus_per_pass) bus accesses, $(val image "$key" lcd_stores_per_pass) LCD stores; proof: $(val image "$key" proof | sed 's/|/\\|/g')" "zelvik3_bench_image on Zelvik3.elf (estimated cycles); native: the same scene on the native build"
  else
    why="not available"
    [ $quick = 1 ] && why="not available (--quick)"
    row "passes/s at 72 MHz, $label" "$why" "" "zelvik3_bench_image (report image $key passes_per_s)"
  fi
done

for row in "native:native build" "image:real image (--image)"; do
  key=${row%%:*} label=${row#*:}
  if get sim "$key" speed_virtual_per_wall >/dev/null; then
    row "simulator speed, $label" "$(val sim "$key" speed_virtual_per_wall) virtual s/wall s" "$(val sim "$key" virtual_s) s virtual in $(val sim "$key" wall_s) s wall, start-up included" "zelvik3-sim --headless, fixed script (signals on A and B, wait 10s)"
  else
    why=""
    [ -x "$sim" ] || why=" (no zelvik3-sim)"
    [ "$key" = image ] && [ -z "$elf" ] && why=" (no target image)"
    row "simulator speed, $label" "not available$why" "" "zelvik3-sim --headless"
  fi
done

if [ ${#problems[@]} -gt 0 ]; then
  echo
  echo "Problems:"
  for p in "${problems[@]}"; do echo "- $p"; done
fi
if get stack direct thread_chain >/dev/null; then
  echo
  echo "Deepest chains (function frame in bytes):"
  echo "- thread, direct calls: $(val stack direct thread_chain)"
  echo "- interrupt, direct calls: $(val stack direct handler_chain)"
  echo "- thread, pointer calls followed: $(val stack pointers thread_chain)"
fi
if [ -n "$elf" ] && have arm-none-eabi-size && have arm-none-eabi-nm; then
  echo
  echo "Flash by section (bytes): $(arm-none-eabi-size -A "$elf" | awk '$1 ~ /^\.(isr_vector|text|rodata|init_array|data)$/ && $2 > 0 { printf "%s%s %s", sep, $1, $2; sep = ", " }')"
  echo
  echo "Biggest symbols in flash (bytes):"
  arm-none-eabi-nm -S --size-sort -C "$elf" | awk '$3 ~ /^[TtRrDd]$/' | tail -15 | tac |
    while read -r _ size _ name; do printf -- '- %d %s\n' "0x$size" "$name"; done
fi
for name in "${failed_benches[@]}"; do
  echo
  echo "Output of the failed benchmark $name (last lines):"
  echo '```'
  grep -v '^report ' "$work/$name.txt" | tail -20
  echo '```'
done
exit $status
