#!/usr/bin/env python3
"""The benchmark report: builds what it needs (the target image and, in the host
build, the simulator and the benchmarks), runs the benchmarks, which write their
figures as JSON, and prints markdown: one table of flash and RAM against their
budgets, the stack (largest frame, deepest call chains one level and nested,
the emulator's watermark), bus stores a pass for each drawing mode against the
floor of the pixels that changed and the simulator's speed; then the image's
scenes, image and native side by side (passes a second, capture bound, LCD
floor, their ratio, cycles per drawn column, the goal met or missed, the proof
of state); then the image's flash by section and its biggest symbols. Each row
names where its number comes from; a number that could not be had says "not
available" and why.

  scripts/bench-report.sh [--quick] [SCENE...]
      --quick: without the image bench (the slow part); SCENEs: only those

ZELVIK3_BUILD_ROOT moves the build folders (default: build/, one folder per preset).
Exit status 1 when a tool, a build or a benchmark was missing or failed (the tables
are printed all the same, with the problems below them).
"""
import datetime
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD_ROOT = os.environ.get("ZELVIK3_BUILD_ROOT", os.path.join(ROOT, "build"))
HOST = os.path.join(BUILD_ROOT, "host")
TARGET = os.path.join(BUILD_ROOT, "target")
JOBS = "2"

problems = []
failed_output = {}


def note(text):
    print(f"bench-report: {text}", file=sys.stderr)
    problems.append(text)


def run(cmd, log=None, **kw):
    """Runs cmd; its output goes to `log` (a path) or is returned. True/False, output."""
    p = subprocess.run(cmd, capture_output=True, text=True, **kw)
    out = p.stdout + p.stderr
    if log:
        with open(log, "w") as f:
            f.write(out)
    return p.returncode == 0, out


def tail(text, n=30):
    return "\n".join(text.splitlines()[-n:])


def have(tool):
    return shutil.which(tool) is not None


def read_json(path):
    try:
        with open(path) as f:
            return json.load(f)
    except (OSError, ValueError) as e:
        note(f"{os.path.basename(path)}: no figures ({e})")
        return None


def fmt(v, decimals=1):
    if v is None:
        return "not available"
    if isinstance(v, float):
        return f"{v:.{decimals}f}"
    return str(v)


def cell(text):
    return str(text).replace("|", "\\|")


def row(*cols):
    print("| " + " | ".join(cell(c) for c in cols) + " |")


def main(argv):
    quick = False
    scenes = []
    for a in argv:
        if a == "--quick":
            quick = True
        elif a in ("-h", "--help"):
            print(__doc__.split("\n\n", 1)[1].split("ZELVIK3")[0].rstrip())
            return 0
        elif a.startswith("-"):
            print(f"bench-report: unknown argument '{a}' (--quick, --help, scene names)", file=sys.stderr)
            return 2
        else:
            scenes.append(a)
    for tool in ("cmake", "ninja"):
        if not have(tool):
            print(f"bench-report: {tool} is missing: run scripts/setup.sh first", file=sys.stderr)
            return 1
    work = tempfile.mkdtemp(prefix="zelvik3-bench-report.")
    try:
        return report(quick, scenes, work)
    finally:
        shutil.rmtree(work, ignore_errors=True)


def build(quick, work):
    elf = os.path.join(TARGET, "deliverables", "Zelvik3.elf")
    target_ok = False
    if not have("arm-none-eabi-g++"):
        note("arm-none-eabi-g++ is missing (scripts/setup.sh installs it): no target image")
    else:
        print(f"== target: configure and build ({TARGET})", file=sys.stderr)
        ok, out = run(["cmake", "--preset", "target", "-B", TARGET], cwd=ROOT)
        if ok:
            ok, out2 = run(["cmake", "--build", TARGET, "-j" + JOBS, "--target", "zelvik3_image"], cwd=ROOT)
            out += out2
        if ok:
            target_ok = True
        else:
            print(tail(out), file=sys.stderr)
            note("the target build failed (output above)")
    if not os.path.isfile(elf):
        elf = None
    wanted = ["zelvik3-sim", "zelvik3_bench_processing", "zelvik3_bench_lcd"]
    if not quick:
        wanted.append("zelvik3_bench_image")
    print(f"== host: configure and build {' '.join(wanted)} ({HOST})", file=sys.stderr)
    ok, out = run(["cmake", "--preset", "host", "-B", HOST], cwd=ROOT)
    if not ok:
        print(tail(out), file=sys.stderr)
        note("the host configure failed (output above)")
        return target_ok, elf
    present = [t for t in wanted if run(["ninja", "-C", HOST, "-t", "query", t])[0]]
    for t in sorted(set(wanted) - set(present)):
        note(f"the host build has no target {t}")
    if present:
        ok, out = run(["cmake", "--build", HOST, "-j" + JOBS, "--target", *present], cwd=ROOT)
        if not ok:
            print(tail(out), file=sys.stderr)
            note("the host build failed (output above); benchmarks that were built before still run")
    return target_ok, elf


def bench(name, binary, args, work):
    """Runs a benchmark with --json; its figures, or None."""
    if not os.access(binary, os.X_OK):
        note(f"{name}: {binary} is not built")
        return None
    print(f"== {name}", file=sys.stderr)
    path = os.path.join(work, name + ".json")
    ok, out = run([binary, *args, "--json", path])
    if not ok:
        note(f"{name} failed (its output: below the tables)")
        failed_output[name] = out
    return read_json(path) if os.path.exists(path) else None


def size_figures(target_ok, elf):
    """Flash and RAM: the target build's size report, else the ELF's sections."""
    size_txt = os.path.join(TARGET, "deliverables", "Zelvik3.size.txt")
    f = {}
    if target_ok and os.path.isfile(size_txt):
        text = open(size_txt).read()
        for key, pat in (("flash", r"^  flash\s+(\d+) of\s+(\d+)"), ("ram", r"^  RAM\s+(\d+) of\s+(\d+)")):
            m = re.search(pat, text, re.M)
            if m:
                f[key], f[key + "_budget"] = int(m.group(1)), int(m.group(2))
        for key in ("data", "bss", "stack"):
            m = re.search(rf"^    {key}\s+(\d+)", text, re.M)
            if m:
                f[key] = int(m.group(1))
        m = re.search(r"worst nested chain[^\n]*= (\d+) of (\d+)\n    handlers, each with its exception frame: ([^\n]*)", text)
        if m:
            f["nested"], f["nested_chain"] = int(m.group(1)), m.group(3)
        f["source"] = os.path.relpath(size_txt, ROOT)
    elif elf and have("arm-none-eabi-size"):
        ok, out = run(["arm-none-eabi-size", "-A", elf])
        sec = {l.split()[0]: int(l.split()[1]) for l in out.splitlines() if len(l.split()) >= 2 and l.split()[1].isdigit()}
        f["flash"] = sum(sec.get(s, 0) for s in (".isr_vector", ".text", ".init_array", ".rodata", ".data"))
        f["ram"] = sum(sec.get(s, 0) for s in (".data", ".bss", ".stack"))
        f["data"], f["bss"], f["stack"] = sec.get(".data"), sec.get(".bss"), sec.get(".stack")
        f["flash_budget"], f["ram_budget"] = 65536, 20480
        f["source"] = "arm-none-eabi-size -A Zelvik3.elf"
    return f


def stack_figures(elf):
    """The deepest call chains, from the .su files and the disassembly."""
    if not elf:
        return {}
    missing = [t for t in ("python3", "arm-none-eabi-objdump", "arm-none-eabi-nm", "c++filt") if not have(t)]
    if missing:
        note("no call-chain estimate: missing " + " ".join(missing))
        return {}
    ok, out = run([sys.executable, os.path.join(ROOT, "cmake", "stack_chain.py"), elf, TARGET,
                   "arm-none-eabi-objdump", "arm-none-eabi-nm"])
    if not ok:
        note(f"the call-chain estimate failed: {tail(out, 1)}")
        return {}
    return dict(l.split(" ", 1) for l in out.splitlines() if " " in l)


def sim_speed(sim, name, work, extra):
    """The simulator's speed on one fixed script: 10 s of virtual time."""
    script = os.path.join(work, "speed.script")
    with open(script, "w") as f:
        f.write("signal a sine 1k 3\nsignal b square 2.5k 2\nwait 10s\n")
    print(f"== simulator speed: {name}", file=sys.stderr)
    t0 = time.monotonic()
    p = subprocess.run([sim, "--headless", "--script", script, *extra], capture_output=True, text=True)
    wall = time.monotonic() - t0
    if p.returncode != 0:
        note(f"zelvik3-sim {' '.join(extra)} ended with an error: {tail(p.stderr, 1)}")
        return None
    m = re.findall(r"^zelvik3-sim: .* \(virtual time ([0-9.]+) s, ", p.stderr, re.M)
    if not m:
        note(f"zelvik3-sim {' '.join(extra)}: no virtual time in its last words")
        return None
    virtual = float(m[-1])
    return {"virtual": virtual, "wall": wall, "speed": virtual / wall if wall > 0 else 0}


def report(quick, scenes, work):
    os.chdir(ROOT)
    target_ok, elf = build(quick, work)
    bench_dir = os.path.join(HOST, "bench")
    proc = bench("processing", os.path.join(bench_dir, "zelvik3_bench_processing"), [], work)
    lcd = bench("lcd", os.path.join(bench_dir, "zelvik3_bench_lcd"), [], work)
    image = None
    if not quick and elf:
        image = bench("image", os.path.join(bench_dir, "zelvik3_bench_image"), [elf, *scenes], work)
    size = size_figures(target_ok, elf)
    stack = stack_figures(elf)
    sim = os.path.join(HOST, "simulator", "zelvik3-sim")
    speeds = {}
    if os.access(sim, os.X_OK):
        speeds["native"] = sim_speed(sim, "native", work, [])
        if elf:
            speeds["image"] = sim_speed(sim, "image", work, ["--image", elf])
    else:
        note("zelvik3-sim is not built")

    try:
        rev = subprocess.run(["git", "-C", ROOT, "rev-parse", "--short", "HEAD"], capture_output=True,
                             text=True).stdout.strip() or "no git"
    except OSError:
        rev = "no git"
    print(f"\n## Zelvik3 benchmarks ({rev}, {datetime.datetime.now(datetime.timezone.utc):%Y-%m-%d})\n")
    row("what", "value", "against", "from")
    row("---", "---:", "---", "---")
    if "flash" in size:
        pct = lambda a, b: f" ({100 * a / b:.1f} %)" if a is not None and b else ""
        row("flash image", f"{size['flash']} B{pct(size['flash'], size['flash_budget'])}",
            f"budget {size['flash_budget']} B (the part: 65536 B)", size["source"])
        row("static RAM (data + bss + stack)", f"{size['ram']} B{pct(size['ram'], size['ram_budget'])}",
            f"{size['ram_budget']} B (20 KiB); data {size.get('data')}, bss {size.get('bss')}, stack {size.get('stack')}",
            size["source"])
    else:
        row("flash image", "not available", "65536 B (64 KiB)", "no target image")
        row("static RAM", "not available", "20480 B (20 KiB)", "no target image")
    limit = size.get("stack") or 1024
    if stack:
        row("largest stack frame", f"{stack.get('largest_frame', '').split(' ')[0]} B",
            f"{limit} B stack; {' '.join(stack.get('largest_frame', '').split(' ')[1:])}",
            "-fstack-usage .su files of the target build")
        for mode, what, how in (
                ("direct", "deepest call chain, direct calls", ".su frames + bl/b targets in arm-none-eabi-objdump -d; pointer calls not followed"),
                ("pointers", "deepest call chain, pointer calls followed", "as above; a call through a pointer may reach any function whose address the image holds (one level): a coarse upper estimate")):
            row(what, f"{stack.get(mode + '_total')} B",
                f"{limit} B stack; thread {stack.get(mode + '_thread')} + interrupt {stack.get(mode + '_handler')} + 32 exception frame (one level)", how)
            row(what + ", interrupts nested", f"{stack.get(mode + '_nested_total')} B",
                f"{limit} B stack; thread {stack.get(mode + '_thread')} + {stack.get(mode + '_nested_handlers')} "
                f"(the deepest handler of each pre-emption group with its frame: {stack.get(mode + '_nested_chain')})",
                "the same call graph; the groups from the image's irq_priorities")
        row("recursion (direct calls)", stack.get("recursive", "not available"), "", "the same call graph")
    else:
        row("largest stack frame", "not available", f"{limit} B stack", "no .su files or no call-chain tools")
    if image:
        row("stack watermark on the emulator", f"{image.get('stack_worst_bytes')} B", f"{limit} B stack",
            "zelvik3_bench_image (the deepest of its scenes)")
    else:
        row("stack watermark on the emulator", "not available", f"{limit} B stack",
            "zelvik3_bench_image" + (" (skipped: --quick)" if quick else ""))

    pf = (proc or {}).get("figures", {})
    src = "zelvik3_bench_processing (firmware's drawing, mean of passes 2-12; the capture and read-out once a pass)"
    for key, label in (("250ns points", "250 ns/div, points"), ("250ns joined", "250 ns/div, joined"),
                       ("1ms points", "1 ms/div, points"), ("1ms joined", "1 ms/div, joined"),
                       ("1ms minmax", "1 ms/div, min/max")):
        cap = "1ms_minmax" if key == "1ms minmax" else key.split()[0]
        free = pf.get(f"drawing {key} free stores_per_pass")
        trig = pf.get(f"drawing {key} trig stores_per_pass")
        floor = pf.get(f"drawing {key} free floor_stores_per_pass")
        capture = pf.get(f"capture {cap} stores")
        total = f"{free + capture:.0f}" if free is not None and capture is not None else "not available"
        ratio = f"{free / floor:.2f}" if free is not None and floor else "-"
        row(f"bus stores per main-loop pass, {label}", total,
            f"free running: drawing {fmt(free, 0)} (floor {fmt(floor, 0)}, {ratio} x) + capture and read-out "
            f"{fmt(capture, 0)}; triggered (same picture) drawing {fmt(trig, 0)}", src)
    lf = (lcd or {}).get("figures", {})
    row("bus stores, LCD_FillScreen", fmt(lf.get("fill_screen stores"), 0),
        f"{fmt(lf.get('fill_screen pixels'), 0)} pixels", "zelvik3_bench_lcd")
    for key, label in (("native", "native build"), ("image", "real image (--image)")):
        s = speeds.get(key)
        if s:
            row(f"simulator speed, {label}", f"{s['speed']:.2f} virtual s/wall s",
                f"{s['virtual']:.3f} s virtual in {s['wall']:.3f} s wall, start-up included",
                "zelvik3-sim --headless, fixed script (signals on A and B, wait 10s)")
        else:
            why = "" if os.access(sim, os.X_OK) else " (no zelvik3-sim)"
            row(f"simulator speed, {label}", "not available" + why, "", "zelvik3-sim --headless")

    print("\n### Frame rate, scene by scene (image at 72 MHz on the emulator's cycle model; native on its own clock)\n")
    if image:
        row("scene", "passes/s image", "native", "native vs image", "capture bound ms", "LCD floor ms (strobes)",
            "pass ÷ max(bound, floor)", "cycles per drawn column and channel", "goal", "proof")
        row("---", "---:", "---:", "---:", "---:", "---:", "---:", "---:", "---", "---")
        for s in image.get("scenes", []):
            rate, native = s.get("passes_per_s"), s.get("native_passes_per_s")
            off = f"{100 * (native - rate) / rate:+.0f} %" if rate and native and native > 0 else "-"
            near = "" if s.get("native_within_25_percent") else " (NOT within 25 %)"
            goal = f"{s.get('goal')}: {'met' if s.get('goal_met') else 'MISSED'}"
            row(s.get("label"), fmt(rate), fmt(native), off + near, fmt(s.get("capture_bound_ms"), 2),
                f"{fmt(s.get('lcd_floor_ms'), 2)} ({fmt(s.get('lcd_floor_strobes'), 0)})",
                fmt(s.get("pass_over_limit"), 2), fmt(s.get("cycles_per_column"), 0), goal,
                s.get("proof", "") + ("reached" if s.get("proved") else "NOT REACHED"))
        print("\nWhere the cycles go (own blocks over the window, the three biggest):\n")
        for s in image.get("scenes", []):
            top = "; ".join(f"{t['share']:.1f} % {re.sub(r'[(]anonymous namespace[)]::', '', t['function']).split('(')[0]}"
                            for t in s.get("top", [])[:3])
            print(f"- {s.get('key')}: {top}")
    else:
        print("not available" + (" (--quick)" if quick else " (no image bench figures)"))

    if problems:
        print("\nProblems:")
        for p in problems:
            print(f"- {p}")
    if stack.get("direct_thread_chain"):
        print("\nDeepest chains (function frame in bytes):")
        print(f"- thread, direct calls: {stack.get('direct_thread_chain')}")
        print(f"- interrupt, direct calls: {stack.get('direct_handler_chain')}")
        print(f"- interrupts nested, direct calls: {stack.get('direct_nested_chain')}")
        print(f"- thread, pointer calls followed: {stack.get('pointers_thread_chain')}")
    if elf and have("arm-none-eabi-size") and have("arm-none-eabi-nm"):
        ok, out = run(["arm-none-eabi-size", "-A", elf])
        secs = [l.split()[:2] for l in out.splitlines() if re.match(r"^\.(isr_vector|text|rodata|init_array|data)\s+[1-9]", l)]
        print("\nFlash by section (bytes): " + ", ".join(f"{a} {b}" for a, b in secs))
        ok, out = run(["arm-none-eabi-nm", "-S", "--size-sort", "-C", elf])
        syms = [l.split(None, 3) for l in out.splitlines()]
        syms = [s for s in syms if len(s) == 4 and s[2] in "TtRrDd"][-15:]
        print("\nBiggest symbols in flash (bytes):")
        for s in reversed(syms):
            print(f"- {int(s[1], 16)} {s[3]}")
    for name, out in failed_output.items():
        print(f"\nOutput of the failed benchmark {name} (last lines):\n```\n{tail(out, 20)}\n```")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
